// The files of extracted members on POSIX. A member's path is resolved one component at a time
// beneath its root with openat(O_NOFOLLOW), so nothing on disk (a link as a directory part, or one
// swapped in between a check and the open) can lead a write out of the tree; what is found at the
// last component is examined before anything is written.
#include "os/files.h"

#include "os/posix/internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace kel::os {

namespace {

bool IsProtected(std::span<const FileId> protect, const struct stat &status) {
  return std::find(protect.begin(), protect.end(), IdOf(status)) != protect.end();
}

// Opens the directory `path` one component at a time beneath `root`, following no link, and
// creating missing components when asked to. kLinkInPath when a component is a symbolic link.
Error OpenDirectoryBeneath(int root, const std::string &path, bool makeDirectories,
                           File &directory) {
  File current;
  int at = root;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = std::min(path.find('/', start), path.size());
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".")
      continue;
    int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && makeDirectories &&
        (mkdirat(at, component.c_str(), 0777) == 0 || errno == EEXIST))
      next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    int next = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (next < 0)
      return errno;
    current = File(next);
  }
  directory = std::move(current);
  return 0;
}

// The directory that holds the latest member's file, kept open: members of one directory follow
// each other in an archive, and each would otherwise walk the same components again.
struct ParentDirectory {
  std::string root;
  std::string path; // relative to root
  File handle;
};
ParentDirectory CachedParent;

// The directory of `path` beneath `root` (empty: the current directory), and the last component.
Error ParentOf(const std::string &root, const std::string &path, bool makeDirectories, int &parent,
               std::string &name) {
  std::size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (root.empty() && directory.empty()) {
    parent = AT_FDCWD;
    return 0;
  }
  if (!CachedParent.handle.IsOpen() || CachedParent.root != root ||
      CachedParent.path != directory) {
    CachedParent = ParentDirectory{};
    File rootHandle;
    if (!root.empty()) {
      // The root is the user's own choice: a link there is followed.
      int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0)
        return errno;
      rootHandle = File(fd);
    }
    int at = rootHandle.IsOpen() ? static_cast<int>(rootHandle.Get()) : AT_FDCWD;
    if (Error error = OpenDirectoryBeneath(at, directory, makeDirectories, CachedParent.handle))
      return error;
    CachedParent.root = root;
    CachedParent.path = directory;
  }
  parent = static_cast<int>(CachedParent.handle.Get());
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

// What is at `name`: `found` false when nothing. Refused with ETXTBSY (a protected file, also
// through a link), kWrittenUnderOtherName (a file this run wrote for another member), EISDIR (a
// directory) or EACCES (a regular file no one may write). `plain` is
// true for a regular file of one name, which may be written in place; anything else (a link, a
// file of several names, a FIFO, a socket, a device) must have a new file put in its place.
Error Examine(int parent, const char *name, std::span<const FileId> protect,
              const WrittenUnderOtherName &written, bool &found, bool &plain, struct stat &status) {
  found = false;
  if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? 0 : errno;
  found = true;
  struct stat target;
  if (IsProtected(protect, status) ||
      (S_ISLNK(status.st_mode) && fstatat(parent, name, &target, 0) == 0 &&
       IsProtected(protect, target)))
    return ETXTBSY;
  if (written && written(IdOf(status)))
    return kWrittenUnderOtherName;
  if (S_ISDIR(status.st_mode))
    return EISDIR;
  if (S_ISREG(status.st_mode) && (status.st_mode & 0222) == 0)
    return EACCES;
  plain = S_ISREG(status.st_mode) && status.st_nlink == 1;
  return 0;
}

// The last component exists: refuse it, empty it, or put a new file in its place.
Error ReplaceExisting(int parent, const char *name, std::span<const FileId> protect,
                      const WrittenUnderOtherName &written, File &file) {
  bool found = false, plain = false;
  struct stat status;
  if (Error error = Examine(parent, name, protect, written, found, plain, status))
    return error;
  if (!found)
    return CreateNew(parent, name, file); // removed meanwhile
  if (plain) {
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
  // Writing to it would reach something else, so a new file takes its place.
  if (unlinkat(parent, name, 0) != 0)
    return errno;
  return CreateNew(parent, name, file);
}

// A name for a temporary file beside the member's: ".kel_pack-" and six characters.
std::string TemporaryName() {
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kCharacters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = ".kel_pack-";
  for (int i = 0; i < 6; ++i)
    name += kCharacters[random() % (sizeof kCharacters - 1)];
  return name;
}

// Gives the unnamed file `fd` the name `name` in `parent`; EEXIST when anything is there. Through
// the descriptor itself where the system lets this process (AT_EMPTY_PATH needs a capability that
// root has, or a recent kernel), else through its /proc/self/fd name, which costs a path lookup.
Error LinkUnnamed(int fd, int parent, const char *name) {
  static bool emptyPathRefused = false;
  if (!emptyPathRefused) {
    if (linkat(fd, "", parent, name, AT_EMPTY_PATH) == 0)
      return 0;
    if (errno != ENOENT && errno != EPERM)
      return errno;
    emptyPathRefused = true;
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, self, parent, name, AT_SYMLINK_FOLLOW) != 0)
    return errno;
  return 0;
}

} // namespace

Error CreateMember(const std::string &path, std::span<const FileId> protect,
                   const WrittenUnderOtherName &written, File &file) {
  int parent = AT_FDCWD;
  std::string name;
  Error error = ParentOf("", path, false, parent, name);
  if (error == kLinkInPath) {
    // The open archive through a linked directory stays the failure it is when named directly.
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && IsProtected(protect, status))
      return ETXTBSY;
  }
  if (error != 0)
    return error;
  if (name.empty() || name == ".")
    return EISDIR;
  // A new name is the common case: one system call.
  error = CreateNew(parent, name.c_str(), file);
  if (error != EEXIST)
    return error;
  return ReplaceExisting(parent, name.c_str(), protect, written, file);
}

MemberFile::~MemberFile() {
  file_.Close();
  if (!temporary_.empty()) {
    unlinkat(static_cast<int>(parent_), temporary_.c_str(), 0);
    DisarmCleanup();
  }
}

Error MemberFile::Begin(const std::string &root, const std::string &path,
                        std::span<const FileId> protect, const WrittenUnderOtherName &written,
                        bool keepExisting) {
  int parent = AT_FDCWD;
  if (Error error = ParentOf(root.empty() ? "." : root, path, true, parent, name_))
    return error;
  if (name_.empty() || name_ == ".")
    return EISDIR;
  parent_ = parent;
  protect_ = protect;
  written_ = written;
  keepExisting_ = keepExisting;
  bool plain = false;
  struct stat status;
  // A new name is the common case, and linkat finds whatever is there when the name is given; only
  // -k must know before the data is written.
  bool examined = keepExisting;
  if (keepExisting) {
    if (Error error = Examine(parent, name_.c_str(), protect, written, existed_, plain, status))
      return error;
    if (existed_)
      return EEXIST;
  }
  // An unnamed file vanishes by itself if the process dies; where the file system has none, a
  // temporary name stands in.
  int fd = openat(parent, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    file_ = File(fd);
    return 0;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return errno;
  // A name given by rename replaces what is there, so that is judged first.
  if (!examined) {
    if (Error error = Examine(parent, name_.c_str(), protect, written, existed_, plain, status))
      return error;
  }
  // The name exists only while an interrupt would remove it.
  CleanupSignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = TemporaryName();
    Error error = CreateNew(parent, name.c_str(), file_);
    if (error == 0) {
      temporary_ = name;
      ArmCleanup(parent, temporary_);
      return 0;
    }
    if (error != EEXIST)
      return error;
  }
  return EEXIST;
}

Error MemberFile::Commit() {
  const int parent = static_cast<int>(parent_);
  if (temporary_.empty()) {
    // A new name: the link fails if anything is there, which is then judged as Begin judges it.
    if (!existed_) {
      Error error = LinkUnnamed(static_cast<int>(file_.Get()), parent, name_.c_str());
      if (error == 0)
        return file_.Close();
      if (error != EEXIST) {
        failedAtName_ = true;
        return error;
      }
      bool plain = false;
      struct stat status;
      error = Examine(parent, name_.c_str(), protect_, written_, existed_, plain, status);
      if (error == 0 && keepExisting_)
        error = EEXIST; // appeared after -k looked
      if (error != 0) {
        refused_ = true;
        return error;
      }
      if (!existed_ && LinkUnnamed(static_cast<int>(file_.Get()), parent, name_.c_str()) == 0)
        return file_.Close(); // it went again
      existed_ = true;        // replaced below, like any file that was there
    }
  }
  // From the temporary name to the rename, an interrupt waits, or finds the name to remove.
  CleanupSignalsHeld held;
  for (int attempt = 0; temporary_.empty() && attempt < 100; ++attempt) {
    std::string name = TemporaryName();
    Error error = LinkUnnamed(static_cast<int>(file_.Get()), parent, name.c_str());
    if (error == 0) {
      temporary_ = name;
      ArmCleanup(parent, temporary_);
    } else if (error != EEXIST) {
      failedAtName_ = true;
      return error;
    }
  }
  if (temporary_.empty()) {
    failedAtName_ = true;
    return EEXIST;
  }
  if (Error error = file_.Close())
    return error;
  // The rename replaces whatever is at the name (a link itself, not what it leads to).
  if (renameat(parent, temporary_.c_str(), parent, name_.c_str()) != 0) {
    failedAtName_ = true;
    return errno;
  }
  temporary_.clear();
  DisarmCleanup();
  return 0;
}

} // namespace kel::os
