// The wildcard matcher of the POSIX directory search, kept apart from the search so that tests
// and the fuzzer reach it on every system.
#include "os/dir_search.h"

namespace kel::os {

// Backtracks only to the latest star. A `*` in the mask is tested first: it is always a wildcard,
// even facing a `*` in the name.
bool MatchesWildcards(std::string_view name, std::string_view mask) {
  std::size_t n = 0, m = 0;
  std::size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

} // namespace kel::os
