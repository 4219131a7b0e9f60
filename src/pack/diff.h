// `kel_pack diff`: the members that differ between two archives, by name and by their bytes.
#pragma once

#include "os/charset.h"
#include "pack/diagnostics.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kel::pack {

struct DiffOptions {
  std::vector<std::string> patterns;        // with `masks`, the members compared (see Selection);
  std::vector<std::string> masks;           // neither: every member
  std::vector<std::string> excludes;        // --exclude: left out, whatever selects them
  bool brief = false;                       // -q: only whether they differ
  const os::NameCharset *charset = nullptr; // of the names in both; null: the default
};

// What diff found.
enum class DiffResult { Same, Different, Trouble };

// Compares the archives `oldArchive` and `newArchive`, both files read in place, member by member
// and by name (the name as this system calls it). Writes to `out`, in byte order of the names,
// "A NAME" for a name only in the new archive, "D NAME" for one only in the old and "M NAME" for
// one whose bytes differ, the name as list shows it; of a name stored twice, the later copy
// counts, as extract leaves it. With `brief`, only "OLD and NEW differ", at the first difference.
// Members of different sizes differ unread; members of one size are compared a block at a time,
// up to their first difference; a member at the same place of the same file is itself. A PATTERN
// or MASK that selects nothing in either archive is reported to `diagnostics`, and is Trouble.
// Raises PackError when an archive is damaged (the reader's damage, before anything is written),
// is no file with a size, or cannot be opened or read; stops early when `out` fails.
DiffResult DiffArchives(const std::string &oldArchive, const std::string &newArchive,
                        const DiffOptions &options, std::FILE *out, Diagnostics &diagnostics);

} // namespace kel::pack
