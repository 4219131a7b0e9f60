// `kel_pack extract`: the members selected by PATTERN or MASK, written beneath a directory by the
// same rules as kel_unpack's, each appearing under its name only once it is whole.
#pragma once

#include "os/charset.h"
#include "pack/diagnostics.h"

#include <string>
#include <vector>

namespace kel::pack {

struct ExtractOptions {
  std::string directory;             // where the members go; empty: the current directory
  std::vector<std::string> patterns; // with `masks`, the members to extract (see Selection);
  std::vector<std::string> masks;    // neither: every member
  std::vector<std::string> excludes; // --exclude: left out, whatever selects them
  bool keepOld = false;              // an existing file is left as it is and reported
  bool skipOld = false;              // an existing file is left as it is, silently
  bool verbose = false;              // each name on standard output as it is written
  bool toOutput = false; // -O: the data on standard output, nothing on disk (names of -v on stderr)
  bool showProgress = false;                // the progress line on standard error
  const os::NameCharset *charset = nullptr; // of the stored names; null: the default
};

// Extracts the selected members of `archive` ("-": standard input, read as a stream), or with
// `toOutput` writes their data to standard output, in archive order (refused, as a PackError, when
// standard output is the archive). A refused or
// failed member is reported to `diagnostics` as an error and the next one follows, and so is, at
// the end, the damage of an archive (the members before the damage are extracted), or else each
// PATTERN or MASK that selected nothing. Raises PackError when the archive cannot be opened or
// read.
void ExtractArchive(const std::string &archive, const ExtractOptions &options,
                    Diagnostics &diagnostics);

} // namespace kel::pack
