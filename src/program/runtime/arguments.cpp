// The arguments of the run, and the splitting of a raw command line by the Windows build's rules.
#include "program/runtime/arguments.h"

namespace kel {

namespace {
std::vector<std::string> Arguments;

bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (true) {
    // Separators, and empty quoted pairs standing before an argument, are skipped.
    while (i < line.size()) {
      if (IsSeparator(line[i]))
        ++i;
      else if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"')
        i += 2;
      else
        break;
    }
    if (i >= line.size())
      break;
    std::string argument;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"')
        quoted = !quoted;
      else if (!quoted && IsSeparator(c))
        break;
      else
        argument += c;
    }
    // A lone opening quote at the very end gives nothing; no argument is ever empty.
    if (!argument.empty())
      arguments.push_back(std::move(argument));
  }
  return arguments;
}

void SetArguments(std::vector<std::string> arguments) {
  Arguments = std::move(arguments);
  // Argument 0 is the program; a command line without one still counts no arguments.
  if (Arguments.empty())
    Arguments.emplace_back();
}

int ArgumentCount() {
  return static_cast<int>(Arguments.size()) - 1;
}

const std::string &Argument(int n) {
  static const std::string none;
  return n >= 0 && n < static_cast<int>(Arguments.size()) ? Arguments[n] : none;
}

} // namespace kel
