// Escaping names for a terminal. The C1 rule needs to know where valid UTF-8 sequences lie,
// since the bytes 0x80 to 0x9F are also the continuation bytes of most of them.
#include "format/printable.h"

#include <cstddef>
#include <cstdint>

namespace kel {

namespace {

bool IsContinuation(std::uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of `bytes` (shortest form, no surrogate,
// at most U+10FFFF), or 0 when none begins there.
std::size_t Utf8Length(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = at(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF; // the range of the second byte
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0)
      low = 0xA0; // shorter forms of U+0000 to U+07FF
    if (lead == 0xED)
      high = 0x9F; // the surrogates U+D800 to U+DFFF
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0)
      low = 0x90; // shorter forms of U+0000 to U+FFFF
    if (lead == 0xF4)
      high = 0x8F; // beyond U+10FFFF
  } else {
    return 0;
  }
  if (bytes.size() < length || at(1) < low || at(1) > high)
    return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!IsContinuation(at(i)))
      return 0;
  return length;
}

void AppendEscaped(std::string &shown, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  shown += "\\x";
  shown += kDigits[byte >> 4];
  shown += kDigits[byte & 0x0F];
}

} // namespace

std::string Printable(std::string_view name, PrintableRules rules) {
  std::string shown;
  shown.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    auto byte = static_cast<std::uint8_t>(name[i]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(shown, byte);
      ++i;
    } else if (byte == '\\' && rules.backslash) {
      shown += "\\\\";
      ++i;
    } else if (byte < 0x80 || !rules.c1) {
      shown += name[i];
      ++i;
    } else if (std::size_t length = Utf8Length(name.substr(i)); length > 0) {
      // U+0080 to U+009F are the sequences C2 80 to C2 9F.
      bool control = byte == 0xC2 && static_cast<std::uint8_t>(name[i + 1]) <= 0x9F;
      for (std::size_t k = 0; k < length; ++k) {
        if (control)
          AppendEscaped(shown, static_cast<std::uint8_t>(name[i + k]));
        else
          shown += name[i + k];
      }
      i += length;
    } else {
      if (byte <= 0x9F)
        AppendEscaped(shown, byte);
      else
        shown += name[i];
      ++i;
    }
  }
  return shown;
}

} // namespace kel
