// kel_pack's use of the system's files: the calls of os/ with their failures turned into a
// PackError that names the file and the cause in words.
#pragma once

#include "os/files.h"
#include "pack/diagnostics.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kel::pack {

// Raises PackError for `path` with the cause "<doing>: <the system's text>", or the system's text
// alone when `doing` is empty.
[[noreturn]] void Fail(const std::string &path, const std::string &doing, os::Error error);

// Opens a file for reading without waiting for a pipe; `info` tells what was opened.
os::File OpenInput(const std::string &path, os::FileInfo &info);
// Up to `count` bytes; fewer when the file ends first.
std::size_t ReadInput(const os::File &file, const std::string &path, std::uint8_t *buffer,
                      std::size_t count);
// Up to `count` bytes of a stream (a pipe, a terminal), which may come in several parts; fewer
// only when it ends.
std::size_t ReadStream(const os::File &file, const std::string &path, std::uint8_t *buffer,
                       std::size_t count);
void WriteOutput(os::Handle file, const std::string &path, const std::uint8_t *data,
                 std::size_t count);
std::uint64_t SizeOf(const os::File &file, const std::string &path);
// What `path` is; see os::InspectPath.
os::FileInfo Inspect(const std::string &path, bool followDirectoryLinks);
// Opens the existing regular file at `path` (through a link) and waits for its exclusive lock,
// which every run that rewrites an archive holds until the new archive is in its place, so
// that runs editing one archive take their turns and none loses another's change. When the file
// that was locked is no longer at `path` (a run before this one replaced it meanwhile), the new
// one is locked instead. A closed File when nothing, or no regular file, is at `path`; `info`
// tells what was locked, or else what is at `path`. `pathLock` holds what the system locks for
// the archive's place (os::LockArchivePath): where nothing is yet, so that runs that make the
// archive take turns too; keep it open as long as the returned file. A run that has waited a
// second says so, once, in a note to `diagnostics`.
os::File LockForRewrite(const std::string &path, os::FileInfo &info, os::File &pathLock,
                        Diagnostics &diagnostics);
// The names in a directory, in no particular order, without "." and "..".
std::vector<std::string> DirectoryNames(const std::string &path);

} // namespace kel::pack
