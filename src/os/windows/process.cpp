// The process on Windows: standard handles, the raw command line, the executable's name and
// addresses within its image.
#include "os/process.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kel::os {

Handle StandardHandle(StandardStream stream) {
  DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                   : STD_ERROR_HANDLE;
  return reinterpret_cast<Handle>(GetStdHandle(which));
}

// A character device (a console) is interactive.
bool IsTerminal(StandardStream stream) {
  return GetFileType(reinterpret_cast<HANDLE>(StandardHandle(stream))) == FILE_TYPE_CHAR;
}

bool IsTerminalHandle(Handle file) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(file), &mode) != 0;
}

std::size_t TerminalWidth(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(StandardHandle(stream)), &info))
    return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void IgnoreFileSizeLimitSignal() {}

void PrepareProcess() {
  // A console program reports through standard output: no "insert a disk" or "cannot open file"
  // boxes from the system that would wait for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::optional<std::string> RawCommandLine() {
  const char *line = GetCommandLineA();
  return std::string(line ? line : "");
}

std::string ExecutableName(std::string_view fallback) {
  std::string path(MAX_PATH, '\0');
  while (true) {
    DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      path = fallback;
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

} // namespace kel::os
