// MatchMask on arbitrary name and mask pairs: no read outside either string (the sanitizers see
// that), bounded time, and two properties that hold for every pair: the mask "*" selects every
// name, and upper-casing the ASCII letters of name and mask never changes the answer.
#include "format/masks.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The first NUL splits the input: the name before it, the mask after it (neither holds a NUL).
  std::string input(reinterpret_cast<const char *>(data), size);
  std::size_t split = input.find('\0');
  if (split == std::string::npos)
    return 0;
  std::string name = input.substr(0, split);
  std::string mask = input.substr(split + 1);
  if (mask.find('\0') != std::string::npos)
    return 0;
  bool match = kel::MatchMask(name, mask);
  if (!kel::MatchMask(name, "*"))
    std::abort();
  auto upper = [](std::string text) {
    for (char &c : text)
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    return text;
  };
  if (kel::MatchMask(upper(name), upper(mask)) != match)
    std::abort();
  return 0;
}
