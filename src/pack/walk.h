// The walk of create's and update's PATHs: which files go into an archive under which names.
// Everything that can be refused is refused while the members are planned, before a byte is
// written; the archive then goes to a pending file that replaces ARCHIVE only when complete.
#pragma once

#include "pack/archive_writer.h"
#include "pack/diagnostics.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kel::pack {

// What makes `path` absolute: its leading separators, on Windows also a drive ("C:") before
// them; empty for a relative path.
std::string RootOf(const std::string &path);

// The stored name for a path the user gave: '/' between components, no empty or "." components
// (so a leading "./" goes), and without its root (RootOf), so that an absolute path is stored
// relative to the root and extracts beneath the target directory. Raises for a ".." component.
std::string StoredName(const std::string &path);

struct PlanOptions {
  std::string directory;             // -C: the PATHs are read relative to it when not empty
  std::vector<std::string> excludes; // --exclude: walked entries left out
  bool force = false;                // replace an existing file that is no archive
  // update: the archive being rewritten, already locked, read whole and checked (BeginRewrite),
  // so the walk looks at it no more than to leave it out.
  std::optional<os::FileId> rewritten;
  bool followDirectoryLinks = false; // -L: a walk follows links to directories
  // --as: for each PATH (by its index), the name its file is stored under, read as a PATH is
  // named; empty, or missing at the end, for a PATH named as given. Such a PATH must be a file.
  std::vector<std::string> storedAs;
};

// What create and update store, and the count of the notes that told what they leave out.
struct Plan {
  std::vector<Member> members;
  std::size_t notes = 0;
};

// The members for `paths`, in the order they are stored: each file as named, each directory's
// files in byte-wise order of their names, less the walked files and directories whose stored
// name or last component matches an exclude pattern. Holds an error in `diagnostics` (to be
// reported with ReportHeld) for everything that cannot be stored, and, unless it is `rewritten`,
// for an ARCHIVE that may not be replaced: one the user may not write, or, unless `force` is set,
// a non-empty file that is no archive. ARCHIVE "-" is standard output, never a file. The length
// of the directory is the caller's to check, on the members it writes (DirectoryTooLong).
// What is left out without refusing the run is reported at once as a note, and counted:
// FIFOs, sockets and devices, links that lead nowhere met in a walk, links to directories that
// are not followed (without -L, or to a directory that holds them), the temporary files of
// kel_pack runs that did not finish, and the roots removed from absolute PATHs.
Plan PlanMembers(const std::string &archive, const std::vector<std::string> &paths,
                 const PlanOptions &options, Diagnostics &diagnostics);

} // namespace kel::pack
