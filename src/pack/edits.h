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

// One edit of an archive in place (update, delete), from its turn among the runs that edit it to
// the new archive in its place: the lock of the archive's place and of the file, the one reading
// of its members, and the file the writer copies the kept members from, which is the file read
// and locked.
struct Rewrite {
  std::string archive;        // as the user named it
  os::File pathLock;          // the lock of the archive's place (LockForRewrite)
  os::File lock;              // the file locked, until `reader` takes it over
  os::FileInfo locked;        // what was at ARCHIVE when the turn came
  ArchiveReader reader;       // the archive read, holding the file locked
  std::vector<Member> stored; // its members, in their order, each to be copied from where it lies

  // A new archive: nothing (or a link to nothing) was at ARCHIVE, which update then makes.
  bool IsNew() const {
    return locked.kind == os::PathKind::Missing || locked.kind == os::PathKind::BrokenLink;
  }
  // The file the writer copies kept members from and whose lock lasts until the new archive is
  // in its place.
  os::File &Source() { return reader.in.IsOpen() ? reader.in : lock; }
};

// Waits for the archive's turn and reads its members once. A file the user may not write is
// refused before it is read, as the rename would replace it (root may write any file). Raises
// when the archive cannot be read, is damaged (with list's text for the damage) or is no regular
// file; with `mayBeNew` (update), nothing at ARCHIVE is a new archive of no members.
void BeginRewrite(const std::string &archive, bool mayBeNew, Rewrite &rewrite,
                  Diagnostics &diagnostics);

// `kel_pack update`: the stored members, those whose names `planned` gives replaced in their
// place by the planned file (every copy of a name stored twice), then the other planned members
// at the end, in their order; each planned member is marked "replaced" or "added" for -v.
std::vector<Member> UpdatedMembers(const std::vector<Member> &stored,
                                   const std::vector<Member> &planned);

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
