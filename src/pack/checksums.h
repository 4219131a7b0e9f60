// `kel_pack list --sha256`: the SHA-256 of each member's data, in the lines that `sha256sum -c`
// checks in the directory that extract writes to.
#pragma once

#include "os/charset.h"
#include "pack/archive_reader.h"
#include "pack/selection.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace kel::pack {

// The line of sha256sum for `path` and the 64 hex digits of `digest`: "DIGEST  PATH"; for a path
// holding a '\', a line feed or a carriage return, a '\' first and those written as "\\", "\n"
// and "\r", as sha256sum writes and `sha256sum -c` reads them.
std::string ChecksumLine(std::string_view hexDigest, std::string_view path);

// Writes the line of ChecksumLine for each member `selection` selects, in archive order, with the
// path extract writes it to beneath its directory ('/' between the parts, without empty and "."
// parts). Of the members extract puts in one file, only the one whose bytes the file ends with:
// of a name stored twice the later copy; of names that are one file only on this system
// ("./x" after "x", or on Windows two letter cases), the first, since extract refuses the later.
// A selected member that extract would not write at all (a name it refuses, one not valid in
// `charset`, one that names no file) is reported to `diagnostics` instead, as an error.
// Reads every selected member's data; a stream once, from start to end. Damage, the reader's
// usual, is returned after the lines of the members before it. Stops early when `out` fails.
// Raises PackError when the archive cannot be opened or read, or the hash cannot be computed.
Damage ListChecksums(const std::string &archive, std::FILE *out, const os::NameCharset &charset,
                     Selection &selection, Diagnostics &diagnostics);

} // namespace kel::pack
