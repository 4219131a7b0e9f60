// The pending file on POSIX. On Linux it is an unnamed file (O_TMPFILE) in the target's
// directory, which the kernel discards however the process ends, even by SIGKILL; only when it
// is complete does it get a name, to be renamed over the target at once. Elsewhere, or on a file
// system without unnamed files, it is made with mkostemp, and a signal handler removes it if an
// interrupt ends the process before the rename.
#include "os/files.h"

#include "os/posix/internal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace kel::os {

namespace {

std::string DirectoryOf(const std::string &path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

// An unnamed file in `directory`, or kUnsupported where the system or the file system has
// none, or where it could not be named later through /proc.
Error CreateUnnamed(const std::string &directory, File &file) {
#ifdef O_TMPFILE
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // EISDIR and EINVAL come from kernels and file systems that do not know the flag.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? kUnsupported : errno;
  }
  File opened(fd);
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (access(self.c_str(), F_OK) != 0)
    return kUnsupported; // no /proc to name it through
  file = std::move(opened);
  return 0;
#else
  (void)directory;
  (void)file;
  return kUnsupported;
#endif
}

// Gives the unnamed file `fd` a new name in `directory` that no other file has.
Error NameUnnamed(int fd, const std::string &directory, std::string &name) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 generator(seed());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = directory + "/" + std::string(kPendingPrefix);
    for (std::size_t i = 0; i < kPendingRandomLength; ++i)
      name += kLetters[pick(generator)];
    // The way open(2) gives to name an O_TMPFILE file without special privileges.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return 0;
    if (errno != EEXIST)
      return errno;
  }
  return EEXIST;
}

} // namespace

Error PendingFile::Create(const std::string &target) {
  target_ = target;
  directory_ = DirectoryOf(target);
  Error error = CreateUnnamed(directory_, file_);
  if (error != kUnsupported)
    return error;
  std::string name = directory_ + "/" + std::string(kPendingPrefix) + "XXXXXX";
  CleanupSignalsHeld held;
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return errno;
  temporary_ = name;
  file_ = File(fd);
  ArmCleanup(AT_FDCWD, temporary_);
  return 0;
}

PendingFile::~PendingFile() {
  if (committed_ || temporary_.empty())
    return;      // an unnamed file goes with its handle
  file_.Close(); // closed before the removal, so the file is gone when this returns
  unlink(temporary_.c_str());
  DisarmCleanup();
}

PendingFile::Failure PendingFile::Commit(File *) {
  int fd = static_cast<int>(file_.Get());
  struct stat earlier {};
  bool replacing = stat(target_.c_str(), &earlier) == 0;
  if (replacing) {
    // Root replacing someone's archive leaves it theirs. Others may not give a file away, and
    // keep the new archive as their own. Before the mode: a change of owner clears set-id bits.
    struct stat now {};
    if (fstat(fd, &now) != 0)
      return {errno, "set permissions"};
    if ((now.st_uid != earlier.st_uid || now.st_gid != earlier.st_gid) &&
        fchown(fd, earlier.st_uid, earlier.st_gid) != 0 && errno != EPERM)
      return {errno, "set permissions"};
  }
  mode_t mode = replacing ? static_cast<mode_t>(earlier.st_mode & 07777) : NewFileMode();
  if (fchmod(fd, mode) != 0)
    return {errno, "set permissions"};
  if (replacing && fsync(fd) != 0)
    return {errno, "write"};
  {
    // From the name to the rename nothing but SIGKILL can stop the process; a name left then
    // is one that the walk of a later create leaves out.
    CleanupSignalsHeld held;
    if (temporary_.empty()) {
      if (Error error = NameUnnamed(fd, directory_, temporary_)) {
        temporary_.clear();
        return {error, "replace"};
      }
    }
    Failure failure;
    if (Error error = file_.Close())
      failure = {error, "write"};
    else if (rename(temporary_.c_str(), target_.c_str()) != 0)
      failure = {errno, "replace"};
    if (failure.error != 0) {
      unlink(temporary_.c_str());
      temporary_.clear();
      DisarmCleanup();
      return failure;
    }
    committed_ = true;
    DisarmCleanup();
  }
  // The rename reaches the disk with the directory; a failure here changes nothing that the user
  // could act on, so it is not reported.
  if (replacing) {
    int directory = open(directory_.c_str(), O_RDONLY | O_CLOEXEC);
    if (directory >= 0) {
      fsync(directory);
      close(directory);
    }
  }
  return {};
}

} // namespace kel::os
