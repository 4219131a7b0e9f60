// `kel_pack mount`: an archive browsed as a read-only folder. The tree is the one extract would
// leave in an empty directory, made from the names alone: a directory for each part of a path, a
// file for each member; a name stored twice shows the copy extract leaves (the later one), and a
// name that extract refuses is left out with a note. The file system itself is the system
// layer's (os/mount.h).
#pragma once

#include "os/charset.h"
#include "os/mount.h"
#include "pack/archive_reader.h"
#include "pack/diagnostics.h"

#include <string>
#include <vector>

namespace kel::pack {

// The longest part of a path that the file systems members are extracted to take (NAME_MAX).
inline constexpr std::size_t kLongestPart = 255;

// The tree of the members of the archive `reader` has open, read from its first member on, their
// names in `charset`. Each name left out adds a note to `notes`: "NAME: not shown: cause", with
// the archive as its path, to be reported once the tree is whole. Returns the reader's damage when
// it finds any (the tree is then of no use).
Damage BuildMountTree(ArchiveReader &reader, const os::NameCharset &charset, os::MountTree &tree,
                      std::vector<Diagnostic> &notes);

struct MountOptions {
  std::string archive;
  std::string directory;                    // the mount point
  std::string fuseOptions;                  // -o, comma-separated
  bool foreground = false;                  // -f
  const os::NameCharset *charset = nullptr; // of the stored names; null: the default
};

// Mounts the archive and serves it (see os::Mount); the notes to `diagnostics` first. The exit
// status: 0 once mounted (in the foreground: once unmounted again), 1 after an error, which is
// reported. Raises PackError when the archive cannot be opened or read.
int MountArchive(const MountOptions &options, Diagnostics &diagnostics);

// Unmounts the mount at `directory`; the exit status.
int UnmountArchive(const std::string &directory, Diagnostics &diagnostics);

} // namespace kel::pack
