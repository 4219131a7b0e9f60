// The few things kel_pack needs from the operating system, with a POSIX and a Windows
// implementation: what a path is, the names in a directory, files read and written by handle, a
// copy between two files inside the kernel, and the safe replacement of the archive. Paths and
// names are byte strings, handed to the system unconverted (the ANSI interface on Windows), as
// kel_unpack does. Every failure is a PackError whose text names the file and the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kel::pack {

// A failure that ends the command: its text is printed after "kel_pack: ".
class PackError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The system's text for the last failed call, e.g. "No such file or directory".
std::string LastErrorText();

// The same file, whatever path reached it (hard links and symbolic links included).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId &) const = default;
};

enum class PathKind {
  File,            // a regular file, or a symbolic link to one
  Directory,       // a real directory
  LinkToDirectory, // a symbolic link (or junction) to a directory: never walked into
  BrokenLink,      // a symbolic link that leads nowhere
  Other,           // a device, pipe or socket
  Missing,
};

struct PathInfo {
  PathKind kind = PathKind::Missing;
  std::uint64_t size = 0; // of a File
  FileId id;              // of a File
};

// What `path` is. A symbolic link to a directory is a Directory when `followDirectoryLinks` is
// set (a path the user named) and a LinkToDirectory otherwise (an entry met in a walk). Raises
// when the path exists but cannot be examined.
PathInfo Inspect(const std::string &path, bool followDirectoryLinks);

// The names in a directory, in no particular order, without "." and "..".
std::vector<std::string> DirectoryNames(const std::string &path);

// An open file, read or written through its handle.
class File {
public:
  File() = default;
  File(File &&other) noexcept;
  File &operator=(File &&other) noexcept;
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File();

  // Takes over an open handle of the system's kind; `path` names the file in messages.
  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  static File OpenForReading(const std::string &path);

  // Up to `count` bytes; fewer when the file ends first. A short read of a regular file is its
  // end, so no further call is made to find it. Raises on a failure, naming `path_`.
  std::size_t Read(std::uint8_t *buffer, std::size_t count);
  // All of `count` bytes, or raises.
  void Write(const std::uint8_t *data, std::size_t count);
  std::uint64_t Size();
  bool IsOpen() const { return handle_ != kNoHandle; }
  const std::string &Path() const { return path_; }
  std::intptr_t Handle() const { return handle_; }
  // Closes the file; raises when the system reports a failure (a delayed write error).
  void Close();

  static constexpr std::intptr_t kNoHandle = -1;

private:
  // Closes a handle without reporting failure (the system's part of moving and destroying).
  static void Release(std::intptr_t handle) noexcept;

  std::intptr_t handle_ = kNoHandle; // a file descriptor, or a HANDLE on Windows
  std::string path_;
};

// Copies up to `count` bytes from the current position of `from` to that of `to` inside the
// kernel, moving both. Gives the number copied (0 at the end of `from`), or nothing when the
// system cannot do this for these two files; the caller then copies through a buffer.
std::optional<std::uint64_t> CopyInKernel(File &from, File &to, std::uint64_t count);

// The archive being written: a new file beside `target` (same directory, so the final rename
// stays on one file system) that is removed again unless Commit is called. While it exists, an
// interrupt (Ctrl-C, SIGTERM, SIGHUP) removes it before the process ends.
class PendingFile {
public:
  explicit PendingFile(const std::string &target);
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;
  ~PendingFile();

  File &Output() { return file_; }
  // Puts the complete file in the place of `target`, atomically, by a rename. When it replaces
  // an earlier archive, its data reaches the disk before the rename, so that a crash cannot leave
  // an empty file where that archive was; a new archive is not waited for, as a crash could lose
  // only the new file. A new archive gets the usual permissions of a new file; one that replaces
  // an earlier archive keeps that archive's permissions.
  void Commit();

private:
  std::string target_;
  std::string temporary_;
  File file_;
  bool committed_ = false;
};

// The path an archive is written to: for a symbolic link, the file it leads to, so the link
// stays a link.
std::string ResolveArchivePath(const std::string &archive);

bool StandardErrorIsTerminal();

// Makes standard output and standard error write bytes unchanged (LF stays LF on Windows).
void UseBinaryStandardStreams();

} // namespace kel::pack
