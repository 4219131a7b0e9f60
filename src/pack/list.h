// `kel_pack list`: the members of an archive, checked as kel_unpack checks them and also against
// the end of the file, without extracting anything.
#pragma once

#include <string>
#include <string_view>

namespace kel::pack {

// Appends one line per member to `out` ("size offset name", sizes and offsets right-aligned),
// then the count and the total. An archive with no size of its own (a pipe, a terminal) is read
// to its end. For a damaged archive, the members read before the damage are listed, no total,
// and the damage is returned; an empty result means the archive is sound. Raises PackError when
// the file cannot be opened or read.
std::string ListArchive(const std::string &archive, std::string &out);

// A stored name as it is shown: control bytes and C1 controls, which could steer a terminal,
// become "\xHH", and '\' becomes "\\", so that two different names never look alike.
std::string ShownName(std::string_view name);

} // namespace kel::pack
