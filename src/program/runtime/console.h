// Standard output as the program's single text stream. Bytes go out unchanged; lines end in CR LF.
// On a terminal every line end and every Flush() writes out at once; into a file or a pipe the text
// is written whenever 128 bytes have gathered and at Close(). A failed write raises EInOutError.
#pragma once

#include <string>
#include <string_view>

namespace kel::console {

// True when standard output is a terminal (an interactive console on Windows).
bool IsInteractive();

void Write(std::string_view text);
// max(width - 1, 0) blanks, then `c`.
void WriteChar(char c, int width);
void EndLine();
void WriteLine(std::string_view text);
void Flush();

// Writes out whatever is buffered; raises EInOutError when that fails. Output after it is dropped.
void Close();

// Writes out the buffered text and then `text` at once, even after Close(): the error report.
// Returns false when that failed. Never raises.
bool WriteReport(std::string_view text);

} // namespace kel::console
