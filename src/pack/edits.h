// `kel_pack update` and `kel_pack delete`: the members of the archive being rewritten, and which
// of them the new archive keeps, in which order, among the planned files.
#pragma once

#include "os/files.h"
#include "pack/archive_reader.h"
#include "pack/archive_writer.h"

#include <string>
#include <vector>

namespace kel::pack {

// The members of the archive being rewritten, in their order, each to be copied from where it
// lies. It is read through `reader`, which opens the file that `lock` holds (LockForRewrite, with
// `locked` its info) and keeps it, so that the file read is the file locked and the file the
// writer copies from; when no regular file was there to lock (`lock` closed), the path as given.
// Raises when it cannot be read, is damaged (with list's text for the damage) or is no regular
// file.
std::vector<Member> StoredMembers(const std::string &archive, os::File lock,
                                  const os::FileInfo &locked, ArchiveReader &reader);

// `kel_pack update`: the stored members, those whose names `planned` gives replaced in their
// place by the planned file (every copy of a name stored twice), then the other planned members
// at the end, in their order. Adds a line to `problems` when their directory would not fit.
std::vector<Member> UpdatedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<Member> &planned,
                                   std::vector<PackError> &problems);

// `kel_pack delete`: the stored members less every copy of the `names`. A name that no member
// has adds a line to `problems`.
std::vector<Member> DeletedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<std::string> &names,
                                   std::vector<PackError> &problems);

} // namespace kel::pack
