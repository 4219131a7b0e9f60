// Upper case on POSIX: the name decoded from UTF-8 here, each character mapped by towupper_l in
// the C.UTF-8 locale, whatever locale the process runs in, and encoded again.
#include "os/letter_case.h"

#include <cstdint>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace kel::os {

namespace {

// C.UTF-8 for its letter case; the C locale, which maps ASCII only, where the system has none.
locale_t UpperCaseLocale() {
  static const locale_t locale = [] {
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    return utf8 ? utf8 : newlocale(LC_CTYPE_MASK, "C", locale_t{});
  }();
  return locale;
}

// The character that begins at text[at], advancing `at` past it; nothing for an invalid sequence.
std::optional<char32_t> Decode(std::string_view text, std::size_t &at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  if (length == 0 || text.size() - at < length)
    return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80)
      return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return std::nullopt;
  at += length;
  return c;
}

void Encode(char32_t c, std::string &out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  const int length = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLead[length] | (c >> (6 * (length - 1))));
  for (int i = length - 2; i >= 0; --i)
    out += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

} // namespace

std::optional<std::string> UpperCaseUtf8(std::string_view utf8) {
  const locale_t locale = UpperCaseLocale();
  std::string upper;
  upper.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    std::optional<char32_t> c = Decode(utf8, at);
    if (!c)
      return std::nullopt;
    // wchar_t holds every character on POSIX; a mapping outside Unicode is refused as none.
    const auto mapped = static_cast<char32_t>(towupper_l(static_cast<wint_t>(*c), locale));
    Encode(mapped <= 0x10FFFF && (mapped < 0xD800 || mapped > 0xDFFF) ? mapped : *c, upper);
  }
  return upper;
}

} // namespace kel::os
