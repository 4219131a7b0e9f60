// Files on POSIX. Every loop that retries a system call lives here once: reads retry short counts
// until the file ends, writes until every byte is taken, and all of them retry EINTR.
#include "os/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

FileId IdOf(const struct stat &status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

FileInfo InfoOf(const struct stat &status) {
  FileInfo info;
  if (S_ISREG(status.st_mode))
    info.kind = PathKind::File;
  else if (S_ISDIR(status.st_mode))
    info.kind = PathKind::Directory;
  else
    info.kind = PathKind::Other;
  info.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
  info.id = IdOf(status);
  info.links = static_cast<std::uint32_t>(status.st_nlink);
  return info;
}

} // namespace

File &File::operator=(File &&other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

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

} // namespace

Error OpenRead(const std::string &path, File &file, FileInfo &info) {
  File directory;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, directory, at, rest))
    return error;
  // Non-blocking, so that a FIFO cannot hang the run while no one writes to it.
  int fd = openat(at, rest.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

Error UseBlockingReads(Handle file) {
  int flags = fcntl(Fd(file), F_GETFL);
  if (flags < 0 || fcntl(Fd(file), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return errno;
  return 0;
}

Error CheckWritable(const std::string &path) {
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

namespace {

bool IsProtected(std::span<const FileId> protect, const struct stat &status) {
  return std::find(protect.begin(), protect.end(), IdOf(status)) != protect.end();
}

// The directory that holds the latest member's file, kept open: members of one directory follow
// each other in an archive, and each would otherwise walk the same components again.
struct ParentDirectory {
  std::string path; // relative to the current directory; empty when none is held
  File handle;
};
ParentDirectory CachedParent;

// Opens the directory `path` one component at a time from the current directory, following no
// link. kLinkInPath when a component is a symbolic link.
Error OpenDirectoryBeneath(const std::string &path, File &directory) {
  File current;
  int at = AT_FDCWD;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".")
      continue;
    int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      Error error = errno;
      struct stat status;
      if ((error == ELOOP || error == ENOTDIR) &&
          fstatat(at, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode))
        return kLinkInPath;
      return error;
    }
    current = File(next);
    at = next;
  }
  if (!current.IsOpen()) {
    int next = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0)
      return errno;
    current = File(next);
  }
  directory = std::move(current);
  return 0;
}

// A new regular file, never through a link: fails with EEXIST when anything is there.
Error CreateNew(int parent, const char *name, File &file) {
  int fd = openat(parent, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0)
    return errno;
  file = File(fd);
  return 0;
}

// The last component exists: refuse it, empty it, or put a new file in its place.
Error ReplaceExisting(int parent, const char *name, std::span<const FileId> protect, File &file) {
  struct stat status;
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  struct stat target;
  if (IsProtected(protect, status) ||
      (S_ISLNK(status.st_mode) && fstatat(parent, name, &target, 0) == 0 &&
       IsProtected(protect, target)))
    return ETXTBSY;
  if (S_ISDIR(status.st_mode))
    return EISDIR;
  if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0)
    return EACCES;
  if (S_ISREG(status.st_mode) && status.st_nlink == 1) {
    // Opened without O_TRUNC, and emptied only once it is known to be the file that was examined.
    int fd = openat(parent, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      return errno;
    File opened(fd);
    struct stat now;
    if (fstat(fd, &now) != 0)
      return errno;
    if (!S_ISREG(now.st_mode) || IdOf(now) != IdOf(status))
      return EAGAIN; // replaced meanwhile by someone else
    if (now.st_size > 0 && ftruncate(fd, 0) != 0)
      return errno;
    file = std::move(opened);
    return 0;
  }
  // A link, a file shared with other names, a FIFO, a socket or a device: writing to it would
  // reach something else, so a new file takes its place.
  if (unlinkat(parent, name, 0) != 0)
    return errno;
  return CreateNew(parent, name, file);
}

} // namespace

Error CreateMember(const std::string &path, std::span<const FileId> protect, File &file) {
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  int parent = AT_FDCWD;
  if (slash != std::string::npos) {
    std::string directory = path.substr(0, slash);
    if (!CachedParent.handle.IsOpen() || CachedParent.path != directory) {
      CachedParent = ParentDirectory{};
      Error error = OpenDirectoryBeneath(directory, CachedParent.handle);
      if (error == kLinkInPath) {
        // The open archive through a link stays the failure it is when named directly.
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && IsProtected(protect, status))
          return ETXTBSY;
      }
      if (error != 0)
        return error;
      CachedParent.path = directory;
    }
    parent = static_cast<int>(CachedParent.handle.Get());
  }
  if (name.empty() || name == ".")
    return EISDIR;
  // A new name is the common case: one system call.
  Error error = CreateNew(parent, name.c_str(), file);
  if (error != EEXIST)
    return error;
  return ReplaceExisting(parent, name.c_str(), protect, file);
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

Error InspectPath(const std::string &path, bool followDirectoryLinks, FileInfo &info) {
  struct stat status;
  info = FileInfo{};
  File directory;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, directory, at, rest))
    return error == ENOENT || error == ENOTDIR ? 0 : error;
  if (fstatat(at, rest.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  bool isLink = S_ISLNK(status.st_mode);
  if (isLink && fstatat(at, rest.c_str(), &status, 0) != 0) {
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

Error ListDirectory(const std::string &path, std::vector<std::string> &names) {
  File parent;
  int at = AT_FDCWD;
  std::string rest;
  if (Error error = ReachLongPath(path, parent, at, rest))
    return error;
  int fd = openat(at, rest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno;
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
