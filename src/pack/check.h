// `kel_pack check`: what list checks, and the names that cannot be extracted everywhere.
#pragma once

#include <cstdio>
#include <string>

namespace kel::pack {

// Writes to `out` one line per finding in `archive` ("-": standard input): its damage
// ("ARCHIVE: damage"), and for a name ("ARCHIVE: \"NAME\": finding") one that kel_unpack refuses,
// one that only Windows refuses, one stored twice, or one that differs from an earlier name only
// in letter case. True when there is no finding. Raises PackError when the file cannot be opened
// or read.
bool CheckArchive(const std::string &archive, std::FILE *out);

} // namespace kel::pack
