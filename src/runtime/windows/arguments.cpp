// Command-line arguments on Windows: the process's raw command line, split by SplitCommandLine.
// The C runtime's argv is not used, so its quoting and escaping rules do not apply.
#include "runtime/arguments.h"

#include "runtime/windows/internal.h"

#include <windows.h>

namespace kel {

void SetArgumentsFromCommandLine() {
  const char *line = GetCommandLineA();
  SetArguments(SplitCommandLine(line ? line : ""));
}

} // namespace kel
