// The process on Windows: standard handles, the raw command line, the executable's name and
// addresses within its image.
#include "os/process.h"

#include "os/windows/internal.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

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

bool IsTextConsole(StandardStream stream) {
  return IsTerminalHandle(StandardHandle(stream));
}

Error WriteConsoleText(StandardStream stream, std::string_view text) {
  // The lead byte of a character that the previous text cut off, per stream.
  static std::string carried[3];
  std::string &carry = carried[static_cast<int>(stream)];
  std::string whole = carry + std::string(text);
  carry.clear();
  std::size_t end = whole.size();
  // A character of a double-byte code page, or of UTF-8, that is not whole yet waits.
  if (end > 0) {
    std::size_t start = end - 1;
    if (PathCodePage() == CP_UTF8) {
      while (start > 0 && end - start < 4 &&
             (static_cast<unsigned char>(whole[start]) & 0xC0) == 0x80)
        --start;
      const auto lead = static_cast<unsigned char>(whole[start]);
      const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (needed > end - start)
        end = start;
    } else if (IsDBCSLeadByteEx(PathCodePage(), static_cast<BYTE>(whole[start]))) {
      // A lead byte may also be the trail byte of the character before: count the lead bytes
      // before it to tell.
      std::size_t leads = 0;
      while (leads < start &&
             IsDBCSLeadByteEx(PathCodePage(), static_cast<BYTE>(whole[start - leads - 1])))
        ++leads;
      if (leads % 2 == 0)
        end = start;
    }
  }
  carry = whole.substr(end);
  whole.resize(end);
  const std::wstring wide = WideName(whole);
  const HANDLE console = reinterpret_cast<HANDLE>(StandardHandle(stream));
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (!WriteConsoleW(console, wide.data() + done, step, &written, nullptr))
      return static_cast<Error>(GetLastError());
    if (written == 0)
      return ERROR_WRITE_FAULT;
    done += written;
  }
  return 0;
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

std::vector<std::string> Arguments(int argc, char **argv) {
  // The C library's argv went through the ANSI code page; the wide command line holds every
  // character, split by the same rules.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr)
    return std::vector<std::string>(argv + (argc > 0), argv + argc);
  for (int i = 1; i < count; ++i)
    arguments.push_back(NarrowName(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> RawCommandLine() {
  const char *line = GetCommandLineA();
  return std::string(line ? line : "");
}

std::string ExecutableName(std::string_view fallback) {
  std::wstring wide(MAX_PATH, L'\0');
  std::string path;
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) {
      path = fallback;
      break;
    }
    // A full buffer may hold a cut-off name: try again with more room.
    if (n < wide.size()) {
      wide.resize(n);
      path = NarrowName(wide);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  std::size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::uintptr_t ImageOffset(const void *address) {
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
}

} // namespace kel::os
