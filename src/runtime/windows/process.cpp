// Process start on Windows, the executable's name and addresses within its image.
#include "runtime/process.h"

#include "runtime/windows/internal.h"

#include <windows.h>

namespace kel {

void StartRuntime(int, char **) {
  // A console program reports through standard output: no "insert a disk" or "cannot open file"
  // boxes from the system that would wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  SetArgumentsFromCommandLine();
}

std::string ModuleName() {
  std::string path(MAX_PATH, '\0');
  while (true) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      path.clear();
      break;
    }
    // A full buffer may hold a cut-off name: try again with more room.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::uintptr_t ImageOffset(const void *address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
}

} // namespace kel
