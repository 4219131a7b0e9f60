// Writing an archive: the header and the directory of the planned members, then each member's
// data, copied from a file or from its place in the archive being rewritten. The directory comes
// first in the format, so every member's name and size is known before any data is copied; a
// member whose size then differs from the planned one is an error, never a silently wrong archive.
#pragma once

#include "os/files.h"
#include "pack/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::pack {

// The largest member and directory the signed 32-bit fields of the format can describe.
inline constexpr std::uint64_t kMaxFieldValue = 0x7FFFFFFF;

struct Member {
  std::string source; // the path it is read from
  std::string name;   // the name it is stored under
  std::uint64_t size; // as found when planned; the copy insists on it
  os::FileId id = {}; // likewise: the copy reads this file or none
  // For a member kept from the archive being rewritten (update, delete): where its data lies in
  // that archive, which is then `source`; -1 for a file.
  std::int64_t stored = -1;
  std::string shown = {}; // the name as this system calls it, where that differs (-v shows it)
  const char *change = nullptr; // update -v: "added" or "replaced", shown before the name
};

// The error when the directory of these members would be longer than `limit` bytes.
std::optional<Diagnostic> DirectoryTooLong(const std::vector<Member> &members,
                                           const std::string &archive,
                                           std::uint64_t limit = kMaxFieldValue);

// The ARCHIVE that stands for standard output.
inline constexpr const char *kStandardOutput = "-";

struct WriteOptions {
  bool showProgress = false; // the progress line on standard error
  bool verbose = false;      // each name read from a file, as it is written (see MemberBegins)
  // The archive being replaced, open and locked (LockForRewrite): the members kept from it
  // (update, delete) are copied from this file, the one they were read from. The lock is held
  // until the new archive is in its place; on Windows, which renames nothing over an open file,
  // the file is closed just before the rename.
  os::File *lock = nullptr;
};

// Writes the archive of `members` in the place of `archive`, or to standard output for "-".
void WriteArchive(const std::string &archive, const std::vector<Member> &members,
                  const WriteOptions &options);

} // namespace kel::pack
