// Member name masks. Mask and name are each split at their first dot; the part before it is
// compared from the first byte, the part after it from the byte after the dot. `*` ends its part
// as a match, `?` accepts any one position (also the name's dot or a position past its end), and
// the ASCII letters compare without regard to case. "*.*" matches every name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel {

bool MatchMask(std::string_view name, std::string_view mask);
bool MatchAnyMask(std::string_view name, const std::vector<std::string> &MaskList);

} // namespace kel
