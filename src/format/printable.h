// Stored names as they are shown to a person: bytes that could steer a terminal become "\xHH",
// so a hostile name cannot move the cursor, clear the screen or retitle the window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

struct Escapes {
  bool backslash = false; // "\" shows as "\\", so that an escape and a name never look alike
  bool c1 = false;        // the C1 controls, U+0080..U+009F, in UTF-8 or as raw bytes
};

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4 bytes: no overlong form,
// no surrogate, nothing beyond U+10FFFF), or 0 when there is none or `text` is empty.
std::size_t Utf8Length(std::string_view text);

// The name with the control bytes (below 0x20, and 0x7F) shown as "\xHH", and what `escapes`
// adds: a C1 control written in UTF-8 shows as its two bytes ("\xC2\x85"), a raw byte 0x80..0x9F
// that is not part of a valid UTF-8 sequence as one ("\x85"). Every other byte stays.
std::string Printable(std::string_view name, Escapes escapes);

// A name as kel_unpack and kel_codec print it: for a terminal its control bytes, and on POSIX the
// C1 controls, as "\xHH" (a backslash stays: it separates directories on Windows); into a file or
// a pipe every byte as stored.
std::string PrintedName(std::string_view name, bool terminal);

// The length of the valid UTF-8 sequence at the start of `text` (1 to 4 bytes; no overlong form,
// surrogate or value past U+10FFFF), or 0 when there is none.
std::size_t Utf8Length(std::string_view text);

} // namespace kel
