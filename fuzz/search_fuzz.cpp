// The archive search's matcher against the C library's fnmatch (no escapes, no special leading
// dot) on arbitrary names and patterns without '[' and '\', where the two must agree.
#include "os/dir_search.h"

#include <cstdlib>
#include <fnmatch.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The first NUL splits the input: the name before it, the pattern after it.
  std::string input(reinterpret_cast<const char *>(data), size);
  std::size_t split = input.find('\0');
  if (split == std::string::npos)
    return 0;
  std::string name = input.substr(0, split);
  std::string pattern = input.substr(split + 1);
  if (pattern.find_first_of(std::string("[\\\0", 3)) != std::string::npos)
    return 0;
  bool expected = fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
  if (kel::os::MatchesWildcards(name, pattern) != expected)
    std::abort();
  return 0;
}
