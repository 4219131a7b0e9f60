// Files on POSIX. Every loop that retries a system call lives here once: reads retry short counts
// until the file ends, writes until every byte is taken, and all of them retry EINTR.
#include "os/files.h"

#include "os/lock_wait.h"
#include "os/posix/internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kel::os {

namespace {

int Fd(Handle handle) {
  return static_cast<int>(handle);
}

// Linux moves at most about 2 GiB per call, so each call asks for no more than 1 GiB.
constexpr std::size_t kIoStep = std::size_t{1} << 30;

FileInfo InfoOf(const struct stat &status) {
  FileInfo info;
  if (S_ISREG(status.st_mode))
    info.kind = PathKind::File;
  else if (S_ISDIR(status.st_mode))
    info.kind = PathKind::Directory;
  else
    info.kind = PathKind::Other;
  if (S_ISFIFO(status.st_mode))
    info.special = SpecialKind::Fifo;
  else if (S_ISSOCK(status.st_mode))
    info.special = SpecialKind::Socket;
  else if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
    info.special = SpecialKind::Device;
  else if (info.kind == PathKind::Other)
    info.special = SpecialKind::Unknown;
  info.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
  info.id = IdOf(status);
  info.links = static_cast<std::uint32_t>(status.st_nlink);
  return info;
}

} // namespace

Error File::Close() {
  if (handle_ == kNoHandle)
    return 0;
  int fd = Fd(handle_);
  handle_ = kNoHandle;
  // After EINTR the descriptor is gone on Linux; nothing was lost that a retry could save.
  return close(fd) != 0 && errno != EINTR ? errno : 0;
}

namespace {

// A path too long for one system call (a walk deeper than PATH_MAX) is reached in steps: each
// step opens the directories of a stretch that fits, beneath the one before, following links as
// the whole path would; the call is then made on the `rest` relative to the last of them. For a
// path that fits, `directory` stays closed, `at` is the current directory and `rest` the path.
Error ReachLongPath(const std::string &path, File &directory, int &at, std::string &rest) {
  at = AT_FDCWD;
  rest = path;
  while (rest.size() >= PATH_MAX) {
    std::size_t slash = rest.rfind('/', PATH_MAX - 2);
    if (slash == std::string::npos)
      return ENAMETOOLONG; // one component longer than the system allows
    std::string stretch = slash == 0 ? "/" : rest.substr(0, slash);
#ifdef O_PATH
    int flags = O_PATH | O_DIRECTORY | O_CLOEXEC; // needs only the right to search
#else
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
    int next = openat(at, stretch.c_str(), flags);
    if (next < 0)
      return errno;
    directory = File(next);
    at = next;
    rest.erase(0, slash + 1);
  }
  return 0;
}

Error OpenForReading(const std::string &path, int flags, File &file, FileInfo &info) {
  File directory;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, directory, at, rest))
    return error;
  int fd = openat(at, rest.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | flags);
  if (fd < 0)
    return errno;
  File opened(fd);
  struct stat status;
  if (fstat(fd, &status) != 0)
    return errno;
  info = InfoOf(status);
  file = std::move(opened);
  return 0;
}

} // namespace

Error UseBlockingReads(Handle file) {
  int flags = fcntl(Fd(file), F_GETFL);
  if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return errno;
  return 0;
}

void PauseBetweenTries() {
  const timespec pause{0, 10'000'000};
  nanosleep(&pause, nullptr);
}

namespace {

// The exclusive flock of `fd`, waiting as TakeLock waits.
Error FlockExclusive(int fd, const LongWait &longWait) {
  auto attempt = [fd](bool &busy) -> Error {
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        busy = true;
        return 0;
      }
      if (errno != EINTR)
        return errno;
    }
    return 0;
  };
  auto block = [fd]() -> Error {
    while (flock(fd, LOCK_EX) != 0)
      if (errno != EINTR)
        return errno;
    return 0;
  };
  return TakeLock(attempt, block, longWait);
}

} // namespace

Error LockExclusive(Handle file, const LongWait &longWait) {
  return FlockExclusive(Fd(file), longWait);
}

std::string CanonicalPlace(const std::string &path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  std::filesystem::path place =
      error ? absolute : std::filesystem::weakly_canonical(absolute, error);
  return error ? std::string() : place.string();
}

// The archive's own flock is the lock (LockExclusive) of an archive that is there. For one that
// is not, the directory that will hold it is locked: it exists for every run that may make the
// archive, and a lock of it leaves nothing behind on disk, as a lock file beside the archive
// would when a run is killed.
Error LockArchivePath(const std::string &path, File &lock, const LongWait &longWait) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0 || errno != ENOENT)
    return 0;
  const std::size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return 0; // no directory to make the archive in, or one not to be read: creating it tells
  File held(fd);
  if (Error error = FlockExclusive(fd, longWait))
    return error;
  lock = std::move(held);
  return 0;
}

Error CheckWritable(const std::string &path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

Error OpenRead(const std::string &path, File &file, FileInfo &info) {
  // Non-blocking, so that a FIFO cannot hang the run while no one writes to it.
  return OpenForReading(path, O_NONBLOCK, file, info);
}

Error OpenReadStream(const std::string &path, File &file, FileInfo &info) {
  return OpenForReading(path, 0, file, info);
}

Error OpenWrite(const std::string &path, File &file) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return errno;
  file = File(fd);
  return 0;
}

Error ReadAt(Handle file, void *buffer, std::size_t count, std::int64_t position,
             std::size_t &done) {
  auto *out = static_cast<std::uint8_t *>(buffer);
  done = 0;
  while (done < count) {
    ssize_t n = pread(Fd(file), out + done, std::min(count - done, kIoStep),
                      static_cast<off_t>(position + static_cast<std::int64_t>(done)));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    if (n == 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

Error Read(Handle file, void *buffer, std::size_t count, std::size_t &done) {
  auto *out = static_cast<std::uint8_t *>(buffer);
  done = 0;
  while (done < count) {
    std::size_t asked = std::min(count - done, kIoStep);
    ssize_t n = read(Fd(file), out + done, asked);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return errno;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked)
      break; // a short read of a regular file is its end: no further call is made to find it
  }
  return 0;
}

Error WriteAll(Handle file, const void *data, std::size_t size) {
  const auto *in = static_cast<const std::uint8_t *>(data);
  while (size > 0) {
    ssize_t n = write(Fd(file), in, std::min(size, kIoStep));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return n < 0 ? errno : EIO;
    in += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

Error CopyInKernel(Handle from, std::int64_t *fromPosition, Handle to, std::uint64_t count,
                   std::uint64_t &copied) {
  copied = 0;
#ifdef __linux__
  auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kIoStep));
  while (true) {
    loff_t at = fromPosition ? *fromPosition : 0;
    ssize_t n = copy_file_range(Fd(from), fromPosition ? &at : nullptr, Fd(to), nullptr, step, 0);
    if (n >= 0) {
      copied = static_cast<std::uint64_t>(n);
      if (fromPosition)
        *fromPosition = at;
      return 0;
    }
    switch (errno) {
    case EINTR:
      continue;
    case EXDEV:      // file systems that do not copy between each other
    case EINVAL:     // a file system or a kind of file that does not take part
    case ENOSYS:     // a kernel without the call
    case EOPNOTSUPP: // an older kernel or some file systems
    case EBADF:      // likewise
    case EPERM:      // some sandboxes
      return kUnsupported;
    default:
      return errno;
    }
  }
#else
  (void)from;
  (void)fromPosition;
  (void)to;
  (void)count;
  return kUnsupported;
#endif
}

#ifdef __linux__
namespace {

// The pipe that splice moves member data through, made on first use and enlarged so that a step
// moves 1 MiB. It lives for the process; after a failure it is made anew, empty.
constexpr std::size_t kPipeBytes = std::size_t{1} << 20;
int SplicePipe[2] = {-1, -1};

void DropPipe() {
  for (int &end : SplicePipe)
    if (end >= 0) {
      close(end);
      end = -1;
    }
}

} // namespace
#endif

Error SpliceCopy(Handle from, std::int64_t *fromPosition, Handle to, std::uint64_t count,
                 std::uint64_t &copied) {
  copied = 0;
#ifdef __linux__
  if (SplicePipe[0] < 0) {
    if (pipe2(SplicePipe, O_CLOEXEC) != 0)
      return kUnsupported;
    // A pipe that stays at its default 64 KiB (the system's limit lowered) loses to the kernel's
    // copy: the caller then takes that.
    if (fcntl(SplicePipe[1], F_SETPIPE_SZ, static_cast<int>(kPipeBytes)) < 0) {
      DropPipe();
      return kUnsupported;
    }
  }
  while (copied < count) {
    auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count - copied, kPipeBytes));
    loff_t at = *fromPosition;
    ssize_t in = splice(Fd(from), &at, SplicePipe[1], nullptr, step, SPLICE_F_MOVE);
    if (in < 0 && errno == EINTR)
      continue;
    if (in < 0) {
      Error error = errno;
      DropPipe();
      return copied > 0 ? 0 : (error == EINVAL || error == ENOSYS ? kUnsupported : error);
    }
    if (in == 0)
      break; // the end of the source
    // Everything that entered the pipe goes on to the destination before more is read.
    std::size_t pending = static_cast<std::size_t>(in);
    while (pending > 0) {
      ssize_t out = splice(SplicePipe[0], nullptr, Fd(to), nullptr, pending, SPLICE_F_MOVE);
      if (out < 0 && errno == EINTR)
        continue;
      if (out <= 0) {
        Error error = out < 0 ? errno : EIO;
        DropPipe();
        return error;
      }
      pending -= static_cast<std::size_t>(out);
      copied += static_cast<std::uint64_t>(out);
      *fromPosition += out;
    }
  }
  return 0;
#else
  (void)from;
  (void)fromPosition;
  (void)to;
  (void)count;
  return kUnsupported;
#endif
}

Error SendInKernel(Handle from, std::int64_t *fromPosition, Handle to, std::uint64_t count,
                   std::uint64_t &copied) {
  copied = 0;
#ifdef __linux__
  struct stat status;
  if (fstat(Fd(to), &status) != 0)
    return errno;
  const bool toPipe = S_ISFIFO(status.st_mode);
  auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kIoStep));
  while (true) {
    ssize_t n = 0;
    if (toPipe) {
      loff_t at = *fromPosition;
      n = splice(Fd(from), &at, Fd(to), nullptr, step, SPLICE_F_MOVE);
    } else {
      off_t at = *fromPosition;
      n = sendfile(Fd(to), Fd(from), &at, step);
    }
    if (n >= 0) {
      copied = static_cast<std::uint64_t>(n);
      *fromPosition += n;
      return 0;
    }
    switch (errno) {
    case EINTR:
      continue;
    case EINVAL:     // a kind of file that does not take part, or one opened for appending
    case ENOSYS:     // a kernel without the call
    case EOPNOTSUPP: // likewise
      return kUnsupported;
    default:
      return errno;
    }
  }
#else
  (void)from;
  (void)fromPosition;
  (void)to;
  (void)count;
  return kUnsupported;
#endif
}

Error SizeOf(Handle file, std::int64_t &size) {
  struct stat status;
  if (fstat(Fd(file), &status) != 0)
    return errno;
  size = static_cast<std::int64_t>(status.st_size);
  // A block device has no size in its status; its end tells. Reads name their position, so
  // moving the file's own position changes nothing.
  if (S_ISBLK(status.st_mode)) {
    off_t end = lseek(Fd(file), 0, SEEK_END);
    if (end < 0)
      return errno;
    size = static_cast<std::int64_t>(end);
  }
  return 0;
}

Error InspectHandle(Handle file, FileInfo &info) {
  struct stat status = {};
  if (fstat(Fd(file), &status) != 0)
    return errno;
  info = InfoOf(status);
  return 0;
}

namespace {

// InspectPath for `name` relative to the open directory `at`.
Error InspectAt(int at, const char *name, bool followDirectoryLinks, FileInfo &info) {
  struct stat status;
  info = FileInfo{};
  if (fstatat(at, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  bool isLink = S_ISLNK(status.st_mode);
  if (isLink && fstatat(at, name, &status, 0) != 0) {
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
      return errno;
    info.kind = PathKind::BrokenLink;
    return 0;
  }
  info = InfoOf(status);
  if (info.kind == PathKind::Directory && isLink && !followDirectoryLinks)
    info.kind = PathKind::LinkToDirectory;
  return 0;
}

// The names in the open directory `fd`, which this takes over and closes.
Error ReadNames(int fd, std::vector<std::string> &names) {
  DIR *directory = fdopendir(fd);
  if (!directory) {
    Error error = errno;
    close(fd);
    return error;
  }
  while (true) {
    errno = 0;
    const dirent *entry = readdir(directory);
    if (!entry)
      break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  Error error = errno;
  closedir(directory);
  return error;
}

} // namespace

Error InspectPath(const std::string &path, bool followDirectoryLinks, FileInfo &info) {
  info = FileInfo{};
  File directory;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, directory, at, rest))
    return error == ENOENT || error == ENOTDIR ? 0 : error;
  return InspectAt(at, rest.c_str(), followDirectoryLinks, info);
}

Error ListDirectory(const std::string &path, std::vector<std::string> &names) {
  File parent;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, parent, at, rest))
    return error;
  int fd = openat(at, rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  return ReadNames(fd, names);
}

Error OpenWalkDirectory(const std::string &path, WalkDirectory &directory) {
  File parent;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, parent, at, rest))
    return error;
  int fd = openat(at, rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  directory.handle = File(fd);
  directory.path = path;
  struct stat status;
  if (fstat(fd, &status) != 0)
    return errno;
  directory.id = IdOf(status);
  return 0;
}

Error OpenWalkChild(const WalkDirectory &parent, const std::string &name, bool followLink,
                    WalkDirectory &child, FileInfo &info) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  int fd = openat(Fd(parent.handle.Get()), name.c_str(), flags);
  if (fd < 0)
    return errno == ELOOP || errno == ENOTDIR ? kLinkInPath : errno;
  File opened(fd);
  struct stat status;
  if (fstat(fd, &status) != 0)
    return errno;
  info = InfoOf(status);
  child.handle = std::move(opened);
  child.path = parent.path + "/" + name;
  child.id = info.id;
  return 0;
}

Error ListWalkDirectory(const WalkDirectory &directory, std::vector<std::string> &names) {
  // readdir reads from the handle's position, so a second handle of its own reads the names.
  int fd = openat(Fd(directory.handle.Get()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
  return ReadNames(fd, names);
}

Error InspectWalkEntry(const WalkDirectory &directory, const std::string &name,
                       bool followDirectoryLinks, FileInfo &info) {
  return InspectAt(Fd(directory.handle.Get()), name.c_str(), followDirectoryLinks, info);
}

std::string ResolveLink(const std::string &path) {
  // Followed one link at a time, so that a link to a file that does not exist yet gives the
  // path where that file is to be made. As many links as the system itself follows.
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
      return current;
    std::string target(
        std::max<std::size_t>(static_cast<std::size_t>(status.st_size), PATH_MAX) + 1, '\0');
    ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size())
      return current; // changed meanwhile: the rename will find out what is there
    target.resize(static_cast<std::size_t>(length));
    std::size_t slash = current.rfind('/');
    current = target[0] == '/' || slash == std::string::npos
                  ? target
                  : current.substr(0, slash + 1) + target;
  }
  return current;
}

} // namespace kel::os
