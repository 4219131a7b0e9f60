// `kel_pack create`: which files go into an archive under which names, and the writing of it.
// Everything that can be refused is refused while the members are planned, before a byte is
// written; the archive then goes to a pending file that replaces ARCHIVE only when complete.
#pragma once

#include "os/files.h"

#include <cstddef>
#include <cstdint>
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
};

// The stored name for a path the user gave: '/' between components, no empty or "." components
// (so a leading "./" goes). Raises for an absolute path or a ".." component.
std::string StoredName(const std::string &path);

// Raises when the directory of these members would be longer than `limit` bytes.
void CheckDirectoryLength(const std::vector<Member> &members, const std::string &archive,
                          std::uint64_t limit = kMaxFieldValue);

// The members for `paths`, in the order they are stored: each file as named, each directory's
// files in byte-wise order of their names. Raises for anything that cannot be stored, and for an
// ARCHIVE that may not be replaced: one the user may not write, or, unless `force` is set, a
// non-empty file that is no archive.
std::vector<Member> PlanMembers(const std::string &archive, const std::vector<std::string> &paths,
                                bool force);

// Writes the archive of `members` in the place of `archive`, showing progress when asked to.
void WriteArchive(const std::string &archive, const std::vector<Member> &members,
                  bool showProgress);

// The progress line: bytes and members done, of the total.
std::string ProgressText(std::uint64_t bytesDone, std::uint64_t bytesTotal, std::size_t membersDone,
                         std::size_t membersTotal);

} // namespace kel::pack
