// Names and counts in kel_pack's words.
#include "pack/names.h"

#include "format/printable.h"

namespace kel::pack {

// The word follows the count itself, so 0 takes `many` ("0 bytes") and only 1 takes `one`.
std::string Plural(std::uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string_view SystemName(const os::NameCharset &charset, std::string_view stored,
                            std::string &buffer) {
  // The returned view points into `buffer` when the conversion succeeds, so `buffer` must outlive
  // it; otherwise it is the caller's `stored` bytes.
  return charset.ToSystem(stored, buffer) ? std::string_view(buffer) : stored;
}

std::string ShownName(std::string_view name) {
  return Printable(name, {.backslash = true, .c1 = true});
}

std::optional<std::string> NameShownAs(std::string_view shown) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  std::string name;
  // One pass undoes ShownName; a lone '\' at the end, a "\x" with fewer than two hex digits after
  // it, and "\q" all give nothing.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      name += shown[i];
    } else if (i + 1 < shown.size() && shown[i + 1] == '\\') {
      name += '\\';
      ++i;
    } else if (i + 3 < shown.size() && shown[i + 1] == 'x' && hexValue(shown[i + 2]) >= 0 &&
               hexValue(shown[i + 3]) >= 0) {
      // The two hex digits make one byte, high digit first: "\x7F" is 7 * 16 + 15 = 127.
      name += static_cast<char>(hexValue(shown[i + 2]) * 16 + hexValue(shown[i + 3]));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return name;
}

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"'); // built up, not with "\"" + ..., which GCC 12 warns about
  quoted += ShownName(name);
  quoted += '"';
  return quoted;
}

} // namespace kel::pack
