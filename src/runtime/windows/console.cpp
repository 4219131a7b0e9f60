// Standard output on Windows: raw bytes through WriteFile on the standard output handle, from a
// 128-byte buffer that is written out when full, at every line end and flush when the handle is a
// character device (a console), and at Close().
#include "runtime/console.h"

#include "runtime/errors.h"
#include "runtime/windows/internal.h"

#include <algorithm>
#include <cstring>
#include <windows.h>

namespace kel::console {

namespace {

constexpr std::size_t kBufferSize = 128;
char Buffer[kBufferSize];
std::size_t Pending = 0;
int IsCharacterDevice = -1; // unknown until the first flush
bool Closed = false;

HANDLE Output() {
  return GetStdHandle(STD_OUTPUT_HANDLE);
}

bool CharacterDevice() {
  if (IsCharacterDevice < 0)
    IsCharacterDevice = GetFileType(Output()) == FILE_TYPE_CHAR ? 1 : 0;
  return IsCharacterDevice == 1;
}

// Writes all of `data`; returns 0 or the system's error code. A write that takes no byte without
// reporting an error counts as a full disk, the one way a file takes fewer bytes than it was given.
DWORD WriteAll(const char *data, std::size_t size) {
  HANDLE output = Output();
  while (size > 0) {
    DWORD step = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(output, data, step, &written, nullptr)) {
      DWORD error = GetLastError();
      return error != 0 ? error : ERROR_WRITE_FAULT;
    }
    if (written == 0)
      return ERROR_HANDLE_DISK_FULL;
    data += written;
    size -= written;
  }
  return 0;
}

// Writes the buffer out; on failure returns the error code and leaves the buffer empty.
DWORD WritePending() {
  DWORD error = WriteAll(Buffer, Pending);
  Pending = 0;
  return error;
}

void WriteOutOrRaise() {
  if (DWORD error = WritePending())
    RaiseInOutErrorFromSystem(error);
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
  if (!Closed && Pending > 0 && CharacterDevice())
    WriteOutOrRaise();
}

void Close() {
  if (Closed)
    return;
  Closed = true;
  if (DWORD error = WritePending())
    RaiseInOutErrorFromSystem(error);
}

bool WriteReport(std::string_view text) {
  return WritePending() == 0 && WriteAll(text.data(), text.size()) == 0;
}

} // namespace kel::console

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
