// `kel_pack list`: the members of an archive, one line each, as the reader finds them.
#pragma once

#include "os/charset.h"
#include "pack/archive_reader.h"
#include "pack/selection.h"

#include <cstdio>
#include <string>

namespace kel::pack {

// Writes one line per member to `out` ("size offset name", sizes and offsets right-aligned) as
// the member is read, then the count and the total; with a `selection`, only the members it
// selects (and their count and total). An archive with no size of its own (a pipe, a terminal)
// is read to its end. For a damaged archive, the members read before the damage are listed, no
// total, and the damage is returned. Names are shown as this system calls them (`charset`), or
// as they are stored where their bytes are not valid in it. Stops early when `out` fails (the
// caller sees its error indicator). Raises PackError when the file cannot be opened or read.
Damage ListArchive(const std::string &archive, std::FILE *out, const os::NameCharset &charset,
                   Selection *selection = nullptr);

} // namespace kel::pack
