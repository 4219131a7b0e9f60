// Member name masks. Positions are counted from 1, as in the rule: a position past the end of
// the name holds no character, which only `?` accepts.
#include "format/masks.h"

#include <algorithm>

namespace kel {

namespace {

constexpr int kNoCharacter = -1;

int Fold(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? byte - ('a' - 'A') : byte;
}

// The folded byte at 1-based position i, or kNoCharacter past the end.
int At(std::string_view text, std::size_t i) {
  return i >= 1 && i <= text.size() ? Fold(text[i - 1]) : kNoCharacter;
}

// 1-based position of the first dot, 0 when there is none.
std::size_t FirstDot(std::string_view text) {
  std::size_t dot = text.find('.');
  return dot == std::string_view::npos ? 0 : dot + 1;
}

} // namespace

bool MatchMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*")
    return true;
  if (mask.empty())
    return false;
  const std::size_t dm = FirstDot(mask);
  const std::size_t dn = FirstDot(name);

  // Head: the mask's bytes before its dot against the name's first bytes; position 1 always.
  for (std::size_t i = 1;;) {
    int m = At(mask, i);
    if (m == '*')
      break;
    if (m != '?' && At(name, i) != m)
      return false;
    if (++i >= dm)
      break;
  }

  // Tail: from the byte after each first dot (from the first byte where there is no dot). The
  // first comparison is always made; a name that runs out after it matches.
  for (std::size_t i = dm + 1, j = dn + 1;;) {
    if (i > mask.size())
      return false;
    int m = At(mask, i);
    if (m == '*')
      return true;
    if (m != '?' && At(name, j) != m)
      return false;
    ++i;
    if (++j > name.size())
      return true;
  }
}

bool MatchAnyMask(std::string_view name, const std::vector<std::string> &MaskList) {
  return std::any_of(MaskList.begin(), MaskList.end(),
                     [name](const std::string &mask) { return MatchMask(name, mask); });
}

} // namespace kel
