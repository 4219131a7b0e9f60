// Standard output through a 128-byte buffer, written out when full, at every line end and flush
// when standard output is interactive, and at Close().
#include "program/runtime/console.h"

#include "os/process.h"
#include "program/runtime/errors.h"

#include <algorithm>
#include <cstring>

namespace kel::console {

namespace {

constexpr std::size_t kBufferSize = 128;
char Buffer[kBufferSize];
std::size_t Pending = 0;
int Interactive = -1; // unknown until first asked
bool Closed = false;

// A console that takes characters (Windows) is given the names as the characters they are in the
// ANSI code page; anything else the bytes.
int WriteOut(const char *data, std::size_t size) {
  if (os::IsTextConsole(os::StandardStream::Output))
    return os::WriteConsoleText(os::StandardStream::Output, std::string_view(data, size));
  return os::WriteAll(os::StandardHandle(os::StandardStream::Output), data, size);
}

// Writes the buffer out; on failure returns the error code and leaves the buffer empty.
int WritePending() {
  int error = WriteOut(Buffer, Pending);
  Pending = 0;
  return error;
}

void WriteOutOrRaise() {
  if (int error = WritePending())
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

bool IsInteractive() {
  if (Interactive < 0)
    Interactive = os::IsTerminal(os::StandardStream::Output) ? 1 : 0;
  return Interactive == 1;
}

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
  if (!Closed && Pending > 0 && IsInteractive())
    WriteOutOrRaise();
}

void Close() {
  if (Closed)
    return;
  Closed = true;
  if (int error = WritePending())
    RaiseInOutErrorFromSystem(error);
}

bool WriteReport(std::string_view text) {
  return WritePending() == 0 && WriteOut(text.data(), text.size()) == 0;
}

} // namespace kel::console
