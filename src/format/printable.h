// Names as they are shown on a terminal: bytes that could steer it become "\xHH", so that a
// hostile name cannot move the cursor, change colours or retitle the window.
#pragma once

#include <string>
#include <string_view>

namespace kel {

struct PrintableRules {
  // A '\' shows as "\\", so that no name looks like the escaped form of another. Off where a
  // '\' separates directories in the names shown.
  bool backslash = true;
  // The C1 controls (U+0080 to U+009F) show as "\xHH" per byte: encoded in UTF-8 (C2 80 to
  // C2 9F), and as single bytes 0x80 to 0x9F that are no part of valid UTF-8. Other UTF-8 text,
  // and other bytes from 0x80 up, stay as they are.
  bool c1 = true;
};

// `name` with every byte below 0x20, 0x7F and what `rules` add shown as "\xHH" (two upper-case
// hexadecimal digits).
std::string Printable(std::string_view name, PrintableRules rules);

} // namespace kel
