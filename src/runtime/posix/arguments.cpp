// Command-line arguments on POSIX: argv as the shell split it, without empty entries.
#include "runtime/arguments.h"

#include "runtime/posix/internal.h"

namespace kel {

namespace {
std::vector<std::string> Arguments;
} // namespace

void SetArgumentsFromArgv(int argc, char **argv) {
  Arguments.clear();
  Arguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "");
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0] != '\0')
      Arguments.emplace_back(argv[i]);
}

int ArgumentCount() {
  return static_cast<int>(Arguments.size()) - 1;
}

const std::string &Argument(int n) {
  static const std::string none;
  return n >= 0 && n < static_cast<int>(Arguments.size()) ? Arguments[n] : none;
}

} // namespace kel
