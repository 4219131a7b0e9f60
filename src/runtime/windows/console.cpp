// Standard output on Windows: raw bytes through WriteFile on the standard output handle; a
// character device (a console) is interactive.
#include "runtime/console_device.h"

#include "runtime/errors.h"
#include "runtime/windows/internal.h"

#include <algorithm>
#include <windows.h>

namespace kel::console_device {

namespace {
HANDLE Output() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}
} // namespace

bool IsInteractive() {
  return GetFileType(Output()) == FILE_TYPE_CHAR;
}

// Writes all of `data`; returns 0 or the system's error code. A write that takes no byte without
// reporting an error counts as a full disk, the one way a file takes fewer bytes than it was given.
int WriteAll(const char *data, std::size_t size) {
  HANDLE output = Output();
  while (size > 0) {
    DWORD step = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(output, data, step, &written, nullptr)) {
      DWORD error = GetLastError();
      return static_cast<int>(error != 0 ? error : ERROR_WRITE_FAULT);
    }
    if (written == 0)
      return ERROR_HANDLE_DISK_FULL;
    data += written;
    size -= written;
  }
  return 0;
}

void RaiseWriteFailure(int error) {
  RaiseInOutErrorFromSystem(static_cast<std::uint32_t>(error));
}

} // namespace kel::console_device

namespace kel {

void RaiseInOutErrorFromSystem(std::uint32_t error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_TOO_MANY_OPEN_FILES:
  case ERROR_ACCESS_DENIED:
    RaiseInOutError(static_cast<int>(error));
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    RaiseInOutError(101);
  default:
    RaiseInOutErrorUnnamed(static_cast<int>(error));
  }
}

} // namespace kel
