// Process start on POSIX, the executable's name and addresses within its image.
#include "runtime/process.h"

#include "runtime/arguments.h"
#include "runtime/posix/internal.h"

#include <csignal>
#include <limits.h>
#include <unistd.h>

// Set by the linker at the first byte of the executable image.
extern "C" const char __executable_start;

namespace kel {

void StartRuntime(int argc, char **argv) {
  // A reader that went away must show as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  SetArgumentsFromArgv(argc, argv);
}

std::string ModuleName() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  std::string name = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : Argument(0);
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::uintptr_t ImageOffset(const void *address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(&__executable_start);
}

} // namespace kel
