// The system's files, as plain calls that return the system's error code (errno on POSIX,
// GetLastError on Windows; 0 for success) and raise nothing. Paths and names are byte strings
// handed to the system unconverted (the ANSI interface on Windows). This folder is the only code
// that talks to the operating system; the three programs and the tools build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::os {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

// True for the characters that separate directories in a path the system is given.
constexpr bool IsPathSeparator(char c) {
  return c == '/' || (kWindows && c == '\\');
}

// The most bytes one step of a copy through a buffer holds in memory.
inline constexpr std::size_t kCopyStep = 61440;

// errno or GetLastError; 0 means success.
using Error = int;

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// The same file, whatever path reached it (hard links and symbolic links included).
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId &) const = default;
  auto operator<=>(const FileId &) const = default; // a key of a map
};

enum class PathKind {
  File,            // a regular file (through a link, when links are followed)
  Directory,       // a directory
  LinkToDirectory, // a symbolic link (or junction) to a directory, when such links are not followed
  BrokenLink,      // a symbolic link that leads nowhere
  Other,           // a device, pipe or socket
  Missing,
};

// What an Other is, as far as the system tells.
enum class SpecialKind {
  None,   // not an Other
  Fifo,   // a named pipe (FIFO)
  Socket, // a socket (POSIX)
  Device, // a character or block device
  Unknown,
};

struct FileInfo {
  PathKind kind = PathKind::Missing;
  SpecialKind special = SpecialKind::None; // of an Other
  std::uint64_t size = 0;                  // of a File
  FileId id;                               // of a File; on POSIX also of a Directory
  std::uint32_t links = 1;
};

// Owns one open handle and closes it when destroyed.
class File {
public:
  File() = default;
  explicit File(Handle handle) : handle_(handle) {}
  File(File &&other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }
  File &operator=(File &&other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = kNoHandle;
    }
    return *this;
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;
  ~File() { Close(); }

  Handle Get() const { return handle_; }
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Closes the handle; the system's error when it reports one (a delayed write failure).
  Error Close();

private:
  Handle handle_ = kNoHandle;
};

// Opens an existing file for reading, others free to read and write it meanwhile. Never waits for
// a pipe's writer or takes a terminal. `info` describes what was opened. This and InspectPath and
// ListDirectory also take a path longer than the system takes in one call (a deep tree).
Error OpenRead(const std::string &path, File &file, FileInfo &info);
// Opens an existing file to be read once from start to end, as a filter reads its input: unlike
// OpenRead, a pipe or FIFO (such as a shell's process substitution) waits for its writer, and
// reads wait for the data it has yet to write.
Error OpenReadStream(const std::string &path, File &file, FileInfo &info);
// Opens an existing file for writing at its start as it is, neither emptied nor replaced: for a
// device or FIFO that output is sent to (/dev/null, NUL), which a PendingFile must not replace.
Error OpenWrite(const std::string &path, File &file);

// Makes the reads of a handle that OpenRead gave wait for data to arrive, as reading a pipe to
// its end needs (the open itself did not wait).
Error UseBlockingReads(Handle file);

// Called once by a lock call below that has waited a second for another run to let go, so that
// the user learns why nothing happens; the call then goes on waiting.
using LongWait = std::function<void()>;

// Waits until this process holds the exclusive lock of the open file, which other runs of kel_pack
// take before they rewrite it; the lock goes with the handle. It is advisory (flock), so readers of
// the data are not kept out. On Windows it takes nothing (see LockArchivePath).
Error LockExclusive(Handle file, const LongWait &longWait);

// Waits until this process holds the lock that runs of kel_pack editing the archive at `path` take
// in turn where the archive's own lock cannot serve, held while `lock` stays open; taken before
// the archive is opened and kept until the new archive is in its place.
// - On POSIX the archive's own lock (LockExclusive) excludes the runs that edit it. An archive
//   that is not there yet has nothing to lock, so while nothing is at `path` this locks the
//   directory that will hold it (every run that may make the archive takes it), and else it
//   takes nothing. A directory that cannot be opened for reading takes nothing either: `lock`
//   stays closed.
// - On Windows, where nothing can be renamed over a file that another process holds open, it is
//   a file of its own beside the archive, `<path>.kel_pack-lock`, taken whether or not the
//   archive is there, and LockExclusive takes nothing: the runs that wait hold nothing of the
//   archive open. The lock file is removed when the last run that has it open closes it, also
//   when a run is killed.
Error LockArchivePath(const std::string &path, File &lock, const LongWait &longWait);

// What LockArchivePath puts after the archive's path to name its lock file.
inline constexpr std::string_view kLockFileSuffix = ".kel_pack-lock";

// True for a name that a lock file of LockArchivePath has on this system: a file that is there
// only while runs of kel_pack edit the archive beside it, which a walk leaves out. None on POSIX.
constexpr bool IsLockFileName(std::string_view name) {
  return kWindows && name.size() > kLockFileSuffix.size() && name.ends_with(kLockFileSuffix);
}

// 0 when this process may write the existing file at `path` (root may write any file); the
// system's error otherwise (EACCES; on Windows a read-only file gives ERROR_ACCESS_DENIED).
Error CheckWritable(const std::string &path);

// What CreateMember gives when a directory part of the path is a symbolic link (on Windows any
// reparse point: a link or a junction); the caller refuses such a path like an unsafe name.
inline constexpr Error kLinkInPath = -2;

// Tells whether the file `id`, found at a member's path, is one this run already wrote for a member
// of another name: the file system makes the two names one file (letter case where it ignores
// case, "./", "//"), and the earlier member would be lost under the later one's bytes.
using WrittenUnderOtherName = std::function<bool(const FileId &id)>;
// What CreateMember and MemberFile give for such a file, before anything is written over it.
inline constexpr Error kWrittenUnderOtherName = -3;

// Creates the file of an extracted member, or empties the one that is there, for writing. The path
// is relative to the current directory and resolved one component at a time, following no link,
// so nothing outside the tree is opened, created, truncated or removed. In this order:
//  - a path that leads to a file in `protect` (the files this process reads or writes its output
//    to: by its name, through a link, or as a hard link of it) is refused untouched (ETXTBSY; on
//    Windows ERROR_SHARING_VIOLATION, as the system itself refuses any file an open handle holds
//    without sharing, the member being created without sharing; a standard output that a shell
//    opened sharing everything is known by its identity);
//  - a file that `written` says this run wrote for another member (named without following a
//    link: a link there is replaced, not written through) gives kWrittenUnderOtherName;
//  - a directory part that is a link gives kLinkInPath, a missing one ENOENT;
//  - an existing directory is refused (EISDIR), and so is a regular file that no one may write,
//    `(mode & 0222) == 0`, even for root (EACCES; on Windows the read-only attribute);
//  - a symbolic link, a file with more than one link, a FIFO, a socket or a device is removed and
//    the member created as a new regular file, exclusively;
//  - any other regular file is emptied.
Error CreateMember(const std::string &path, std::span<const FileId> protect,
                   const WrittenUnderOtherName &written, File &file);

// A member's file that appears under its name only when it is whole (kel_pack extract): written
// as an unnamed or temporary file beside its place, then given the name (a new name) or renamed
// over what is there (an existing one), so an interrupted or failed extraction never leaves a half
// file under a member's name. Discarded unless Commit succeeds. Members are made one at a time:
// each is committed or discarded before the next begins (they share the open directory).
class MemberFile {
public:
  MemberFile() = default;
  MemberFile(const MemberFile &) = delete;
  MemberFile &operator=(const MemberFile &) = delete;
  ~MemberFile();

  // Prepares the member `path` (relative, '/' between directories) beneath the directory `root`,
  // creating missing directories, by the rules of CreateMember: ETXTBSY for a file in `protect`
  // (which must outlive the member), kWrittenUnderOtherName for a file `written` names (which is
  // asked again if Commit finds a file at the name), kLinkInPath for a link as a directory part,
  // EISDIR for a directory, EACCES for a file no one may write; with `keepExisting`, EEXIST when
  // anything is at the path. A link, a special file or a file of several names at the path is
  // replaced by the rename, never written through. The committed file keeps the identity that
  // InspectHandle gives of Output().
  Error Begin(const std::string &root, const std::string &path, std::span<const FileId> protect,
              const WrittenUnderOtherName &written, bool keepExisting);
  Handle Output() const { return file_.Get(); }
  // Gives the file its name. Where the name was taken for new (POSIX: nothing was looked up before
  // the data was written), what is found there now is judged as Begin judges it, and a refusal is
  // returned with Refused() true.
  Error Commit();
  bool Refused() const { return refused_; }
  // True when Commit failed at giving the file its name (a name too long, a directory full), not
  // at writing its data.
  bool FailedAtName() const { return failedAtName_; }

private:
  Handle parent_ = kNoHandle; // POSIX: the directory that receives the file (shared, not owned)
  std::span<const FileId> protect_;
  WrittenUnderOtherName written_;
  File file_;
  std::string name_;      // POSIX: within parent_; Windows: the whole path
  std::string temporary_; // the temporary name, when the file has one
  bool existed_ = false;
  bool keepExisting_ = false;
  bool refused_ = false;
  bool failedAtName_ = false;
};

// Reads up to `count` bytes at `position`, retrying short reads until the file ends; `done` is the
// count read, fewer at the end of the file. Leaves the file's own position alone on POSIX.
Error ReadAt(Handle file, void *buffer, std::size_t count, std::int64_t position,
             std::size_t &done);
// Reads up to `count` bytes at the file's position; fewer only at the end of the file.
Error Read(Handle file, void *buffer, std::size_t count, std::size_t &done);
// Writes all of `size` bytes at the file's position. A write that takes nothing without an error
// is reported as EIO (POSIX) or ERROR_HANDLE_DISK_FULL (Windows).
Error WriteAll(Handle file, const void *data, std::size_t size);

// Copies up to `count` bytes from `from` to `to` inside the kernel: from `*fromPosition` (moved on)
// or, when it is null, from `from`'s own position. `copied` is 0 at the end of `from`.
// kUnsupported when the system cannot copy between these two files; the caller then copies
// through a buffer.
inline constexpr Error kUnsupported = -1;
Error CopyInKernel(Handle from, std::int64_t *fromPosition, Handle to, std::uint64_t count,
                   std::uint64_t &copied);

// Moves up to `count` bytes from `*fromPosition` in `from` (moved on) to `to`'s position through a
// pipe inside the kernel (splice), so nothing passes through the process. Where source and
// destination offsets differ modulo the page size, this beats CopyInKernel, which then copies
// page by page through misaligned pages. Every byte counted in `copied` is in `to`; on a failure
// of the destination the error is returned and the bytes still in the pipe are dropped (the caller
// reads them again). kUnsupported where the system or the files do not allow it.
Error SpliceCopy(Handle from, std::int64_t *fromPosition, Handle to, std::uint64_t count,
                 std::uint64_t &copied);

// Moves up to `count` bytes from `*fromPosition` in `from` (moved on) to `to`, whose own position
// is `toPosition`, inside the kernel as cheaply as the system allows: the kernel's copy where the
// two offsets agree modulo the page size (whole pages move, or are shared), splice through a pipe
// where they do not, the kernel's copy again where splice is unavailable. Gives the bytes that
// reached `to`, also when a step then failed: the caller copies the rest through a buffer, which
// meets any failure again and can tell a short source from a short write.
std::uint64_t CopyRangeInKernel(Handle from, std::int64_t *fromPosition, Handle to,
                                std::int64_t toPosition, std::uint64_t count);

// Moves up to `count` bytes from `*fromPosition` in `from` (moved on) to `to` at its own position,
// inside the kernel, for output that is no file being made (standard output): spliced straight
// into `to` where it is a pipe, sent (sendfile) where it is anything else. `copied` is 0 at the
// end of `from`. kUnsupported where the system or the files do not allow it (Windows, a file
// opened for appending); the caller then copies through a buffer.
Error SendInKernel(Handle from, std::int64_t *fromPosition, Handle to, std::uint64_t count,
                   std::uint64_t &copied);

// Moves up to `count` bytes as SendInKernel does, in as many steps as it takes. Gives the bytes
// that reached `to`, also when a step then failed: the caller copies the rest through a buffer,
// which meets any failure again.
std::uint64_t SendRangeInKernel(Handle from, std::int64_t *fromPosition, Handle to,
                                std::uint64_t count);

// The file's length: the file system's size, or for a device the device's own size.
Error SizeOf(Handle file, std::int64_t &size);

// What an open handle is (a File, a Directory or Other), as InspectPath tells of a path.
Error InspectHandle(Handle file, FileInfo &info);

// What `path` is. A symbolic link to a directory is a Directory when `followDirectoryLinks` is set
// and a LinkToDirectory otherwise; a link to anything else is followed. Missing is no error.
Error InspectPath(const std::string &path, bool followDirectoryLinks, FileInfo &info);

// The names in a directory, in the system's order, without "." and "..".
Error ListDirectory(const std::string &path, std::vector<std::string> &names);

// A directory in a walk (kel_pack create). On POSIX it is open, and each directory beneath it is
// opened relative to it, without following a link unless asked, so the directory that was
// inspected is the one read even when a link is put in its place meanwhile. On Windows, which
// has no such calls in its ANSI interface, `handle` stays closed and the calls go by `path`.
struct WalkDirectory {
  File handle;
  std::string path; // as it is shown: the walk's start, then "/" and each name
  FileId id;        // the directory itself, so that a walk following links can tell a loop
};
// Opens the directory at `path` to begin a walk; a link there is followed.
Error OpenWalkDirectory(const std::string &path, WalkDirectory &directory);
// Opens the directory `name` in `parent`. What is no directory, and unless `followLink` a
// symbolic link (on Windows any reparse point), gives kLinkInPath: a walk meets that only when
// the entry was changed since it was inspected. `info` tells what was opened, to compare.
Error OpenWalkChild(const WalkDirectory &parent, const std::string &name, bool followLink,
                    WalkDirectory &child, FileInfo &info);
// The names in it, as ListDirectory gives them.
Error ListWalkDirectory(const WalkDirectory &directory, std::vector<std::string> &names);
// What `name` in it is, as InspectPath tells of a path.
Error InspectWalkEntry(const WalkDirectory &directory, const std::string &name,
                       bool followDirectoryLinks, FileInfo &info);

// The path an archive is written to: for a symbolic link, the file it leads to (also one that
// does not exist yet), so the link stays.
std::string ResolveLink(const std::string &path);

// The path with "." and ".." parts and links in its directories resolved, for comparing two
// places; empty when the system cannot tell.
std::string CanonicalPlace(const std::string &path);

// The system's text for an error, e.g. "No such file or directory".
std::string ErrorText(Error error);

// True when the error says the destination has no room: a full disk, a quota, a file size limit.
bool IsOutOfSpace(Error error);

// True when the error says something is already at the path (EEXIST, ERROR_FILE_EXISTS).
bool IsAlreadyThere(Error error);
// True when MemberFile refused a file this process reads (ETXTBSY; on Windows the system's
// refusal of a file an open handle holds).
bool IsInUse(Error error);

// The number that the run-time error report gives an error (2 file not found, 3 invalid file name,
// 4 too many open files, 5 access denied, 101 disk full), or 0 when it has no number of its own.
int InOutCode(Error error);

// The name of a pending file while it has one: this prefix and six ASCII letters or digits.
inline constexpr std::string_view kPendingPrefix = ".kel_pack-";
inline constexpr std::size_t kPendingRandomLength = 6;

// True for a name that a pending file has (or had, when the process that made it was killed).
constexpr bool IsPendingFileName(std::string_view name) {
  if (name.size() != kPendingPrefix.size() + kPendingRandomLength ||
      name.substr(0, kPendingPrefix.size()) != kPendingPrefix)
    return false;
  for (char c : name.substr(kPendingPrefix.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

// A new file beside `target` (in its directory, so the final rename stays on one file system),
// removed again unless Commit succeeds. On Linux it has no name until Commit, so nothing of it
// survives however the process ends. Elsewhere, or where the file system has no unnamed files,
// it is named as above, and an interrupt (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) removes it before
// the process ends; a signal the process was started with ignored stays ignored, and the earlier
// actions are back once the file is settled.
class PendingFile {
public:
  PendingFile() = default;
  PendingFile(const PendingFile &) = delete;
  PendingFile &operator=(const PendingFile &) = delete;
  ~PendingFile();

  // Creates the file; on failure `Directory()` names where it was tried.
  Error Create(const std::string &target);
  Handle Output() const { return file_.Get(); }
  const std::string &Directory() const { return directory_; }

  // What Commit was doing when it failed: "set permissions", "write" or "replace".
  struct Failure {
    Error error = 0;
    const char *action = "";
  };
  // Puts the complete file in the place of the target, atomically, by a rename. When it replaces
  // an earlier file, its data reaches the disk before the rename, so that a crash cannot leave an
  // empty file where that one was. A new file gets the usual permissions of a new file; one that
  // replaces an earlier file keeps that file's permissions, and its owner and group where the
  // process may give them (root). `held`, a handle this process has open on the target (the
  // archive being rewritten, whose lock it holds), stays open where the system renames over an
  // open file, so the lock lasts until the new file is in place; Windows renames nothing over a
  // file a handle holds open, so there it is closed first.
  Failure Commit(File *held = nullptr);

private:
  std::string target_;
  std::string directory_;
  std::string temporary_;
  File file_;
  bool committed_ = false;
};

} // namespace kel::os
