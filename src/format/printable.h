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

// How a program shows the names (of files, members, archives) and other text of the user's in what
// it writes: which bytes become "\xHH" (or "\\").
enum class Showing {
  // Wherever the text goes, as kel_pack shows names: the control bytes, the C1 controls, and '\'
  // where it is part of names rather than a directory separator, so that what is shown reads back
  // as the one name it shows.
  Escaped,
  // For a terminal, as kel_unpack and kel_codec show names there: the control bytes and, on POSIX,
  // the C1 controls, so that a hostile name cannot steer it; '\' stays (it separates directories
  // on Windows).
  ForTerminal,
  // Into a file or a pipe, as kel_unpack and kel_codec write names there: every byte as stored.
  AsStored,
};

// kel_unpack's and kel_codec's rule: a name is escaped only where the text goes to a terminal.
constexpr Showing OnTerminal(bool terminal) {
  return terminal ? Showing::ForTerminal : Showing::AsStored;
}

// `name` as `showing` shows it.
std::string Shown(std::string_view name, Showing showing);

} // namespace kel
