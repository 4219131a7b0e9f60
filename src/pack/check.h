// `kel_pack check`: what list checks, and the names that cannot be extracted everywhere.
#pragma once

#include "os/charset.h"
#include "pack/diagnostics.h"

#include <cstddef>
#include <cstdio>
#include <string>

namespace kel::pack {

// Writes to `out` one line per finding in `archive` ("-": standard input): its damage
// ("ARCHIVE: damage"), and for a name ("ARCHIVE: \"NAME\": finding") one that kel_unpack refuses,
// one that names no file, one stored twice or extracted to the same file as an earlier one, and a
// file where another member needs a directory. What matters only on Windows (a name only it
// refuses, one longer than kWindowsLongestName, names that differ only in letter case, a file and
// a directory that do once letter case is ignored) is a warning on standard error ("kel_pack:
// warning: ARCHIVE: \"NAME\": finding", reported to `diagnostics`), or with `portable` a finding.
// The count of findings. Raises PackError when the file cannot be opened or read.
// With a `charset`, the names are in it: a name whose bytes are not valid in it is a finding, and
// the others are checked as this system calls them.
std::size_t CheckArchive(const std::string &archive, std::FILE *out, bool portable,
                         const os::NameCharset *charset, Diagnostics &diagnostics);

} // namespace kel::pack
