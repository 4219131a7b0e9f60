// Standard output on POSIX: write(2) on descriptor 1; a terminal is interactive.
#include "runtime/console_device.h"

#include "runtime/posix/internal.h"

#include <cerrno>
#include <unistd.h>

namespace kel::console_device {

bool IsInteractive() {
  return isatty(STDOUT_FILENO) != 0;
}

int WriteAll(const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

void RaiseWriteFailure(int error) {
  RaiseInOutErrorFromErrno(error);
}

} // namespace kel::console_device
