// The process on POSIX: standard streams by descriptor, the executable's name and addresses within
// its image.
#include "os/process.h"

#include <climits>
#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

// Set by the linker at the first byte of the executable image.
extern "C" const char __executable_start;

namespace kel::os {

// Answers the stream, terminal and process questions on POSIX, where the Windows-only steps
// (binary streams, text consoles, a raw command line) do nothing, answer false or give nothing.
// PrepareProcess ignores SIGPIPE and SIGXFSZ, so a closed reader or the file size limit comes back
// from a write as an error rather than ending the process. StandardHandle gives the standard error
// descriptor for ErrorOutput and for any other value.
Handle StandardHandle(StandardStream stream) {
  switch (stream) {
  case StandardStream::Input:
    return STDIN_FILENO;
  case StandardStream::Output:
    return STDOUT_FILENO;
  case StandardStream::ErrorOutput:
    break;
  }
  return STDERR_FILENO;
}

bool IsTerminal(StandardStream stream) {
  return isatty(static_cast<int>(StandardHandle(stream))) == 1;
}

bool IsTerminalHandle(Handle file) {
  return isatty(static_cast<int>(file)) == 1;
}

std::size_t TerminalWidth(StandardStream stream) {
  winsize size = {};
  // On a descriptor that is no terminal the ioctl fails, which gives 0, as it does for a terminal
  // reporting no columns.
  if (ioctl(static_cast<int>(StandardHandle(stream)), TIOCGWINSZ, &size) != 0)
    return 0;
  return size.ws_col;
}

void UseBinaryStandardStreams() {}

void IgnoreFileSizeLimitSignal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

void PrepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  IgnoreFileSizeLimitSignal();
}

bool IsTextConsole(StandardStream) {
  return false;
}

Error WriteConsoleText(StandardStream stream, std::string_view text) {
  return WriteAll(StandardHandle(stream), text.data(), text.size());
}

std::vector<std::string> Arguments(int argc, char **argv) {
  // The name is skipped only when there is one: argc 0 gives the empty range argv to argv.
  return std::vector<std::string>(argv + (argc > 0), argv + argc);
}

std::optional<std::string> RawCommandLine() {
  return std::nullopt;
}

std::string ExecutableName(std::string_view fallback) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // readlink adds no terminating null, so its count bounds the string; without /proc it fails and
  // the fallback is used.
  std::string name = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(fallback);
  std::size_t slash = name.rfind('/');
  // "/usr/bin/kel_pack" gives "kel_pack"; a name without a slash is returned whole.
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::uintptr_t ImageOffset(const void *address) {
  // Subtracting the image start keeps the number independent of where the system loaded the image.
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(&__executable_start);
}

} // namespace kel::os
