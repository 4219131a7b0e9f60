// Splitting a raw command line into arguments, by the rules of the Windows build's command line.
#include "runtime/arguments.h"

namespace kel {

namespace {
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

} // namespace kel
