// Command-line arguments on Windows: the process's raw command line, split by SplitCommandLine.
// The C runtime's argv is not used, so its quoting and escaping rules do not apply.
#include "runtime/arguments.h"

#include "runtime/windows/internal.h"

#include <windows.h>

namespace kel {

namespace {
std::vector<std::string> Arguments;
} // namespace

void SetArgumentsFromCommandLine() {
  const char *line = GetCommandLineA();
  Arguments = SplitCommandLine(line ? line : "");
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
