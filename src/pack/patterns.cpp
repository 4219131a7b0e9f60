// The --exclude matcher: a walk over pattern and name that, on a mismatch, lets the last `*` take
// one more byte. A `*` never takes a '/', so a name's components are matched one against one.
#include "pack/patterns.h"

#include "os/files.h"

#include <algorithm>
#include <cstddef>

namespace kel::pack {

namespace {

// Matches the set that begins at pattern[start] (just after its '[') against `c`. `end` is set
// to the position after the closing ']'; false in `closed` when the set has none.
bool MatchesSet(std::string_view pattern, std::size_t start, char c, std::size_t &end,
                bool &closed) {
  std::size_t i = start;
  bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated)
    ++i;
  bool found = false;
  bool first = true;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    auto low = static_cast<unsigned char>(pattern[i]);
    auto high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = static_cast<unsigned char>(pattern[i + 2]);
      i += 3;
    } else {
      ++i;
    }
    auto byte = static_cast<unsigned char>(c);
    if (low <= byte && byte <= high)
      found = true;
  }
  closed = i < pattern.size();
  end = i + 1;
  return found != negated && c != '/';
}

} // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos; // the pattern after the last '*'
  std::size_t starN = 0;                      // where that '*' stopped taking bytes
  while (n < name.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        starP = ++p;
        starN = n;
        continue;
      }
      if (c == '?' && name[n] != '/') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        std::size_t end = 0;
        bool closed = false;
        bool matched = MatchesSet(pattern, p + 1, name[n], end, closed);
        if (closed && matched) {
          p = end;
          ++n;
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
    // A mismatch: the last '*' takes one more byte, unless that byte is a '/'.
    if (starP == std::string_view::npos || name[starN] == '/')
      return false;
    p = starP;
    n = ++starN;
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

bool SelectsMember(std::string_view pattern, std::string_view name) {
  // The member's directories from the outermost, then the member itself.
  for (std::size_t end = name.find('/'); end != std::string_view::npos;
       end = name.find('/', end + 1))
    if (MatchesNameOrLastPart(pattern, name.substr(0, end)))
      return true;
  return MatchesNameOrLastPart(pattern, name);
}

std::string WithSystemSeparators(std::string_view text) {
  std::string separated(text);
  if (os::IsPathSeparator('\\'))
    std::replace(separated.begin(), separated.end(), '\\', '/');
  return separated;
}

} // namespace kel::pack
