// `kel_pack update` and `kel_pack delete`: the members of the archive being rewritten, and which
// of them the new archive keeps, in which order, among the planned files.
#pragma once

#include "os/charset.h"
#include "os/files.h"
#include "pack/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/selection.h"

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
// at the end, in their order; each planned member is marked "replaced" or "added" for -v. Adds a
// line to `problems` when their directory would not fit.
std::vector<Member> UpdatedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<Member> &planned,
                                   std::vector<PackError> &problems);

// `kel_pack delete`: the stored members less those its `patterns` select, by their names as this
// system calls them (`charset`), which go to `removed` in their order. A PATTERN that is the name
// of a member as list shows it (NameShownAs) selects exactly the members of that name, also when
// it holds '*', '?' or '['; any other selects as list's PATTERNs select. `selection` is the
// selection made, which tells what selected nothing.
std::vector<Member> DeletedMembers(const std::vector<Member> &stored,
                                   const std::vector<std::string> &patterns,
                                   const os::NameCharset &charset, Selection &selection,
                                   std::vector<std::string> &removed);

} // namespace kel::pack
