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
  // For a member kept from the archive being rewritten (update, delete): where its data lies in
  // that archive, which is then `source`; -1 for a file.
  std::int64_t stored = -1;
};

// What makes `path` absolute: its leading separators, on Windows also a drive ("C:") before
// them; empty for a relative path.
std::string RootOf(const std::string &path);

// The stored name for a path the user gave: '/' between components, no empty or "." components
// (so a leading "./" goes), and without its root (RootOf), so that an absolute path is stored
// relative to the root and extracts beneath the target directory. Raises for a ".." component.
std::string StoredName(const std::string &path);

// Raises when the directory of these members would be longer than `limit` bytes.
void CheckDirectoryLength(const std::vector<Member> &members, const std::string &archive,
                          std::uint64_t limit = kMaxFieldValue);

// The ARCHIVE that stands for standard output.
inline constexpr const char *kStandardOutput = "-";

struct PlanOptions {
  std::string directory;             // -C: the PATHs are read relative to it when not empty
  std::vector<std::string> excludes; // --exclude: walked entries left out
  bool force = false;                // replace an existing file that is no archive
};

// The members for `paths`, in the order they are stored: each file as named, each directory's
// files in byte-wise order of their names, less the walked files and directories whose stored
// name or last component matches an exclude pattern. Adds a line to `problems` for everything
// that cannot be stored, and for an ARCHIVE that may not be replaced: one the user may not
// write, or, unless `force` is set, a non-empty file that is no archive. ARCHIVE "-" is standard
// output, never a file.
std::vector<Member> PlanMembers(const std::string &archive, const std::vector<std::string> &paths,
                                const PlanOptions &options, std::vector<std::string> &problems);

struct WriteOptions {
  bool showProgress = false; // the progress line on standard error
  bool verbose = false;      // each name read from a file, as it is written (see MemberBegins)
  // The lock of the archive being replaced (LockForRewrite), held until the new one is in its
  // place; on Windows, which renames nothing over an open file, it goes just before the rename.
  os::File *lock = nullptr;
};

// Writes the archive of `members` in the place of `archive`, or to standard output for "-".
void WriteArchive(const std::string &archive, const std::vector<Member> &members,
                  const WriteOptions &options);

// The members of the existing archive, in their order, each to be copied from where it lies.
// Raises when it cannot be read or is damaged (with list's text for the damage).
std::vector<Member> StoredMembers(const std::string &archive);

// `kel_pack update`: the stored members, those whose names `planned` gives replaced in their
// place by the planned file (every copy of a name stored twice), then the other planned members
// at the end, in their order.
std::vector<Member> UpdatedMembers(const std::vector<Member> &stored,
                                   const std::vector<Member> &planned);

// `kel_pack delete`: the stored members less every copy of the `names`. A name that no member
// has adds a line to `problems`.
std::vector<Member> DeletedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<std::string> &names,
                                   std::vector<std::string> &problems);

} // namespace kel::pack
