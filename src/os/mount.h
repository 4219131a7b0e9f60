// A read-only tree of directories and files served as a file system that others browse, whose
// files' bytes lie in one open file (kel_pack mount). On Linux it is a FUSE file system (libfuse
// 3); a build without libfuse, and Windows, have none (CanMount).
#pragma once

#include "os/files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kel::os {

// True where this build can serve a MountTree.
bool CanMount();
// Why it cannot, where CanMount is false: "not available on Windows", or "kel_pack was built
// without FUSE".
const char *WhyCannotMount();

// One directory or file of a MountTree.
struct MountNode {
  std::uint64_t size = 0;       // a file: its bytes
  std::uint64_t start = 0;      // a file: where its bytes begin in the source file; a directory:
                                // where its children begin in MountTree::children
  std::uint32_t parent = 0;     // the directory that holds it; the root's is the root
  std::uint32_t count = 0;      // a directory: its children
  std::uint32_t name = 0;       // its name: `nameLength` bytes of MountTree::names from here
  std::uint32_t nameLength = 0; // (none for the root)
  std::uint32_t subdirectories = 0; // a directory: the directories among its children
  bool directory = false;
};

// The nodes, the root first. Each directory's children are a run of `children` (node indexes),
// in byte-wise order of their names, so that a name is found by a binary search.
struct MountTree {
  std::vector<MountNode> nodes;
  std::vector<std::uint32_t> children;
  std::string names;
};

struct MountSettings {
  std::string directory; // the mount point, as the user gave it
  std::string source;    // the name mount tables show for the file system (the archive)
  std::string options;   // FUSE's -o options, comma-separated (allow_other, ...); may be empty
  bool foreground = false;
};

// What Mount gives when FUSE refused to mount, having said why on standard error in its own words
// (a mount point that does not exist, an unknown -o option), and on a system or build without
// FUSE (CanMount false).
inline constexpr Error kMountRefused = -4;

// Mounts `tree` read-only at settings.directory and serves it: each file is `size` bytes of
// `source` from `start`, read with positioned reads (the kernel's splice where it offers it, so
// the bytes pass through no buffer of this process), several readers at once; a read that would
// go past the end of `source` as it is when read fails with EIO, never giving other bytes. Every
// node has the owner and times of `source` and its read permissions (execute too for
// directories); nothing can be written.
//
// In the foreground, returns once the file system is unmounted (fusermount3 -u) or an interrupt
// (SIGINT, SIGTERM, SIGHUP) has unmounted it. Otherwise the server goes on in a process of its own
// in the background, its standard streams /dev/null and its directory the root, and Mount returns
// in this process once the file system is mounted. `ready` is called once the file system is
// mounted, before it is served (in the foreground) or before Mount returns (in the background).
// Gives 0, kMountRefused, or the system's error when the server could not be started.
Error Mount(const MountTree &tree, File source, const MountSettings &settings,
            const std::function<void()> &ready);

// What Unmount gives for a directory where no file system of Mount is mounted.
inline constexpr Error kNoMountHere = -5;

// Unmounts the file system of a Mount at `directory` with fusermount3, which lets users unmount
// what they mounted and says on standard error why it could not (a file open in it: "Device or
// resource busy"); `status` is its exit status, 0 once unmounted. kNoMountHere where no such file
// system is mounted at `directory`, or the system's error when fusermount3 could not be run.
Error Unmount(const std::string &directory, int &status);

} // namespace kel::os
