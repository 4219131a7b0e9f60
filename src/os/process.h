// The process and its standard streams, as the system gives them.
#pragma once

#include "os/files.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::os {

enum class StandardStream { Input, Output, ErrorOutput };
Handle StandardHandle(StandardStream stream);
// True when the stream is a terminal (an interactive console on Windows).
bool IsTerminal(StandardStream stream);
// True when an open file is a terminal (a console on Windows; the NUL device is none).
bool IsTerminalHandle(Handle file);
// True when the stream is a console that takes characters rather than bytes (a Windows console):
// the program's text is then written with WriteConsoleText, so that every name shows as the
// characters it holds. False on POSIX, where a terminal takes the bytes.
bool IsTextConsole(StandardStream stream);
// Writes `text`, in the code page of the program's paths (see UseUtf8Names), to such a console as
// characters. A character cut off at the end of `text` is kept and written with the next text.
Error WriteConsoleText(StandardStream stream, std::string_view text);

// The number of columns of the terminal (console window) the stream shows on; 0 when it is none
// or the system does not tell.
std::size_t TerminalWidth(StandardStream stream);
// Makes the C library's standard streams pass bytes unchanged (LF stays LF on Windows).
void UseBinaryStandardStreams();

// A write beyond the file size limit (ulimit -f) fails with EFBIG and is reported like a full
// disk, instead of the signal ending the process with its output lost. All three programs.
void IgnoreFileSizeLimitSignal();

// Sets up kel_unpack's process: a reader of standard output that went away shows as a failed
// write instead of ending the process, and so does a write beyond the file size limit; on Windows
// no dialog box waits for a click.
void PrepareProcess();

// The program's arguments after its name, in the code page of the paths this layer takes: argv on
// POSIX, the wide command line on Windows (so that, after UseUtf8Names, no character is lost).
std::vector<std::string> Arguments(int argc, char **argv);

// The raw command line where the system keeps one (Windows); nothing where the arguments come
// split (POSIX), so the caller uses argv.
std::optional<std::string> RawCommandLine();

// The executable's file name without its directory; `fallback` (argument 0) when the system
// cannot tell.
std::string ExecutableName(std::string_view fallback);
// Offset of a code address from the start of the executable image.
std::uintptr_t ImageOffset(const void *address);

} // namespace kel::os
