// The pattern matcher: a walk over pattern and name that, on a mismatch, lets the last `*` take
// one more character. A `*` never takes a '/', so a name's components are matched one against
// one. Characters are UTF-8 sequences, so `?` takes "é" whole; a byte that begins no valid
// sequence is a character of its own, apart from every code point.
#include "pack/patterns.h"

#include "format/printable.h"
#include "os/files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kel::pack {

namespace {

// A byte that is no part of valid UTF-8 counts as this plus its value: above every code point,
// so that it meets only the same byte, never the character of that number.
constexpr std::uint32_t kLoneByte = 0x110000;

struct Character {
  std::uint32_t value;
  std::size_t length;
};

// The character at text[at], which must be within `text`.
Character CharacterAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  const std::size_t length = Utf8Length(text.substr(at));
  if (length == 0)
    return {kLoneByte + lead, 1};
  if (length == 1)
    return {lead, 1};
  std::uint32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i)
    value = (value << 6) | (static_cast<std::uint8_t>(text[at + i]) & 0x3F);
  return {value, length};
}

// The character of a set at pattern[i], a `\` taking the next one as itself; `i` moves past it.
Character SetCharacter(std::string_view pattern, std::size_t &i) {
  if (pattern[i] == '\\' && i + 1 < pattern.size())
    ++i;
  Character c = CharacterAt(pattern, i);
  i += c.length;
  return c;
}

// Matches the set that begins at pattern[start] (just after its '[') against `c`. `end` is set
// to the position after the closing ']'; false in `closed` when the set has none.
bool MatchesSet(std::string_view pattern, std::size_t start, Character c, std::size_t &end,
                bool &closed) {
  std::size_t i = start;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated)
    ++i;
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    const Character low = SetCharacter(pattern, i);
    Character high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      high = SetCharacter(pattern, i);
    }
    if (low.value <= c.value && c.value <= high.value)
      found = true;
  }
  closed = i < pattern.size();
  end = i + 1;
  return found != negated && c.value != '/';
}

} // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos; // the pattern after the last '*'
  std::size_t starN = 0;                      // where that '*' stopped taking characters
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      const Character at = CharacterAt(name, n);
      if (c == '?' && name[n] != '/') {
        ++p;
        n += at.length;
        continue;
      }
      if (c == '[') {
        std::size_t end = 0;
        bool closed = false;
        const bool matched = MatchesSet(pattern, p + 1, at, end, closed);
        if (closed && matched) {
          p = end;
          n += at.length;
          continue;
        }
        if (!closed && name[n] == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (c == '\\' && p + 1 < pattern.size()) {
        if (pattern[p + 1] == name[n]) {
          p += 2;
          ++n;
          continue;
        }
      } else if (c != '?' && c == name[n]) {
        ++p;
        ++n;
        continue;
      }
    }
    // A mismatch: the last '*' takes one more character, unless that is a '/'.
    if (starP == std::string_view::npos || name[starN] == '/')
      return false;
    p = starP;
    starN += CharacterAt(name, starN).length;
    n = starN;
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool MatchesNameOrLastPart(std::string_view pattern, std::string_view name) {
  const std::size_t slash = name.rfind('/');
  return MatchesPattern(pattern, name) ||
         (slash != std::string_view::npos && MatchesPattern(pattern, name.substr(slash + 1)));
}

Trimmed TrimDirectorySlash(std::string_view pattern) {
  Trimmed trimmed{pattern, false};
  while (trimmed.pattern.size() > 1 && trimmed.pattern.back() == '/') {
    trimmed.pattern.remove_suffix(1);
    trimmed.directoriesOnly = true;
  }
  return trimmed;
}

bool ExcludesWalked(std::string_view pattern, std::string_view name, bool directory) {
  const Trimmed trimmed = TrimDirectorySlash(pattern);
  return (directory || !trimmed.directoriesOnly) && MatchesNameOrLastPart(trimmed.pattern, name);
}

bool SelectsMember(std::string_view pattern, std::string_view path) {
  const Trimmed trimmed = TrimDirectorySlash(pattern);
  // The member's directories from the outermost, then the member itself.
  for (std::size_t end = path.find('/'); end != std::string_view::npos;
       end = path.find('/', end + 1))
    if (MatchesNameOrLastPart(trimmed.pattern, path.substr(0, end)))
      return true;
  return !trimmed.directoriesOnly && MatchesNameOrLastPart(trimmed.pattern, path);
}

std::string WithSystemSeparators(std::string_view text) {
  std::string separated(text);
  if (os::IsPathSeparator('\\'))
    std::replace(separated.begin(), separated.end(), '\\', '/');
  return separated;
}

std::string ExtractedPath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

} // namespace kel::pack
