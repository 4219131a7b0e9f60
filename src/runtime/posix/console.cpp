// Standard output on POSIX: a 128-byte buffer, written out when full, at every line end and flush
// when standard output is a terminal, and at Close().
#include "runtime/console.h"

#include "runtime/errors.h"
#include "runtime/posix/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kel::console {

namespace {

constexpr std::size_t kBufferSize = 128;
char Buffer[kBufferSize];
std::size_t Pending = 0;
int IsTerminal = -1; // unknown until the first write
bool Closed = false;

bool Terminal() {
  if (IsTerminal < 0)
    IsTerminal = isatty(STDOUT_FILENO) ? 1 : 0;
  return IsTerminal == 1;
}

// Writes the buffer out; on failure returns the errno and leaves the buffer empty.
int WritePending() {
  std::size_t done = 0;
  while (done < Pending) {
    ssize_t n = write(STDOUT_FILENO, Buffer + done, Pending - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      int error = n < 0 ? errno : EIO;
      Pending = 0;
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  Pending = 0;
  return 0;
}

void WriteOutOrRaise() {
  if (int error = WritePending())
    RaiseInOutErrorFromErrno(error);
}

void Put(const char *data, std::size_t size) {
  if (Closed)
    return;
  while (size > 0) {
    std::size_t step = std::min(size, kBufferSize - Pending);
    std::memcpy(Buffer + Pending, data, step);
    Pending += step;
    data += step;
    size -= step;
    if (Pending == kBufferSize)
      WriteOutOrRaise();
  }
}

} // namespace

void Write(std::string_view text) {
  Put(text.data(), text.size());
}

void WriteChar(char c, int width) {
  for (int i = 1; i < width; ++i)
    Put(" ", 1);
  Put(&c, 1);
}

void EndLine() {
  Put("\r\n", 2);
  Flush();
}

void WriteLine(std::string_view text) {
  Write(text);
  EndLine();
}

void Flush() {
  if (!Closed && Pending > 0 && Terminal())
    WriteOutOrRaise();
}

void Close() {
  if (Closed)
    return;
  Closed = true;
  if (int error = WritePending())
    RaiseInOutErrorFromErrno(error);
}

bool WriteReport(std::string_view text) {
  bool ok = WritePending() == 0;
  while (ok && !text.empty()) {
    ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      text.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok;
}

} // namespace kel::console
