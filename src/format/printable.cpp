// Showing stored names safely.
#include "format/printable.h"

#include "format/member_path.h"
#include "os/files.h"

#include <cstdint>

namespace kel {

namespace {

// Appends "\x" and two uppercase hex digits, high nibble first: 0x1B becomes "\x1B".
void PutEscaped(std::string &out, std::uint8_t byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

} // namespace

std::size_t Utf8Length(std::string_view text) {
  if (text.empty())
    return 0;
  auto at = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  // Bounds-checked, so a sequence cut off by the end of the text yields 0 rather than reading past
  // it.
  auto continues = [&](std::size_t i, std::uint8_t low, std::uint8_t high) {
    return i < text.size() && at(i) >= low && at(i) <= high;
  };
  std::uint8_t lead = at(0);
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return continues(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // Narrowing the second byte's range rejects overlong forms (E0 80 80 fails, needing A0 or
    // more) and surrogates (ED A0 fails, capped at 9F).
    std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continues(1, low, high) && continues(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continues(1, low, high) && continues(2, 0x80, 0xBF) && continues(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

std::string Printable(std::string_view name, Escapes escapes) {
  std::string shown;
  shown.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    auto byte = static_cast<std::uint8_t>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      PutEscaped(shown, byte);
      ++i;
    } else if (byte == '\\' && escapes.backslash) {
      shown += "\\\\";
      ++i;
    } else if (byte < 0x80 || !escapes.c1) {
      shown += name[i++];
    } else if (std::size_t length = Utf8Length(name.substr(i))) {
      // U+0080..U+009F is 0xC2 followed by 0x80..0x9F.
      bool control = length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(name[i + 1]) < 0xA0;
      // A valid sequence is copied whole, so its continuation bytes 0x80..0x9F (C4 81, "ā") are
      // not escaped as if they were raw C1 bytes.
      for (std::size_t k = 0; k < length; ++k) {
        if (control)
          PutEscaped(shown, static_cast<std::uint8_t>(name[i + k]));
        else
          shown += name[i + k];
      }
      i += length;
    } else {
      // A byte that starts no valid sequence: 0x80..0x9F is escaped as a raw C1 control,
      // 0xA0..0xFF is kept.
      if (byte < 0xA0)
        PutEscaped(shown, byte);
      else
        shown += name[i];
      ++i;
    }
  }
  return shown;
}

std::string Shown(std::string_view name, Showing showing) {
  switch (showing) {
  case Showing::Escaped:
    // '\' is escaped only where it is a byte of a name (POSIX).
    return Printable(name, {.backslash = BackslashIsPartOfNames(), .c1 = true});
  case Showing::ForTerminal:
    // C1 controls are escaped on POSIX only.
    return Printable(name, {.backslash = false, .c1 = !os::kWindows});
  case Showing::AsStored:
    // Falls through to return every byte unchanged.
    break;
  }
  return std::string(name);
}

} // namespace kel
