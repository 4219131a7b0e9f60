// Command-line arguments on POSIX: argv as the shell split it, without empty entries (the
// Windows split never yields one, so `kel_unpack ""` counts no argument there either).
#include "runtime/arguments.h"

#include "runtime/posix/internal.h"

namespace kel {

void SetArgumentsFromArgv(int argc, char **argv) {
  std::vector<std::string> arguments;
  arguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "");
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0] != '\0')
      arguments.emplace_back(argv[i]);
  SetArguments(std::move(arguments));
}

} // namespace kel
