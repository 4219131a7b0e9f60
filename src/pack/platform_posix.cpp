// kel_pack's system layer on POSIX. On Linux member data moves with copy_file_range, so it never
// passes through the process; elsewhere, or where the file systems refuse it, the caller copies.
#include "pack/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kel::pack {

namespace {

int Descriptor(const File &file) {
  return static_cast<int>(file.Handle());
}

std::string DirectoryOf(const std::string &path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The file being written, removed by the handler below when a signal ends the process. The path
// is copied into static storage, as a signal handler may touch nothing else.
char gPendingPath[4096];
volatile std::sig_atomic_t gPendingArmed = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RemovePendingAndDie(int signal) {
  if (gPendingArmed)
    unlink(gPendingPath);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void ArmCleanup(const std::string &path) {
  if (path.size() >= sizeof gPendingPath)
    return; // a path this long cannot be created anyway
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  gPendingArmed = 1;
  struct sigaction action {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanupSignals)
    sigaction(signal, &action, nullptr);
  // A write beyond the file size limit then fails with EFBIG and is reported like a full disk,
  // instead of killing the process with the pending file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
}

// Holds back the cleanup signals while it lives, so that the pending file and its removal on a
// signal come into being together.
class CleanupSignalsHeld {
public:
  CleanupSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : kCleanupSignals)
      sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &earlier_);
  }
  ~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &earlier_, nullptr); }
  CleanupSignalsHeld(const CleanupSignalsHeld &) = delete;
  CleanupSignalsHeld &operator=(const CleanupSignalsHeld &) = delete;

private:
  sigset_t earlier_;
};

void DisarmCleanup() {
  gPendingArmed = 0;
  for (int signal : kCleanupSignals)
    std::signal(signal, SIG_DFL);
}

mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

} // namespace

std::string LastErrorText() {
  return std::strerror(errno);
}

PathInfo Inspect(const std::string &path, bool followDirectoryLinks) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return {};
    throw PackError(path + ": " + LastErrorText());
  }
  bool isLink = S_ISLNK(status.st_mode);
  if (isLink && stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
      return {PathKind::BrokenLink, 0, {}};
    throw PackError(path + ": " + LastErrorText());
  }
  if (S_ISDIR(status.st_mode))
    return {
        isLink && !followDirectoryLinks ? PathKind::LinkToDirectory : PathKind::Directory, 0, {}};
  if (S_ISREG(status.st_mode))
    return {PathKind::File,
            static_cast<std::uint64_t>(status.st_size),
            {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}};
  return {PathKind::Other, 0, {}};
}

std::vector<std::string> DirectoryNames(const std::string &path) {
  DIR *directory = opendir(path.c_str());
  if (!directory)
    throw PackError(path + ": cannot read directory: " + LastErrorText());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent *entry = readdir(directory);
    if (!entry)
      break;
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  }
  int readError = errno;
  closedir(directory);
  if (readError != 0) {
    errno = readError;
    throw PackError(path + ": cannot read directory: " + LastErrorText());
  }
  return names;
}

void File::Release(std::intptr_t handle) noexcept {
  close(static_cast<int>(handle));
}

File File::OpenForReading(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    throw PackError(path + ": cannot open: " + LastErrorText());
  return File(fd, path);
}

std::size_t File::Read(std::uint8_t *buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // Linux reads at most about 2 GiB per call, so each call asks for less.
    std::size_t asked = std::min<std::size_t>(count - done, std::size_t{1} << 30);
    ssize_t got = read(Descriptor(*this), buffer + done, asked);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw PackError(path_ + ": cannot read: " + LastErrorText());
    done += static_cast<std::size_t>(got);
    if (static_cast<std::size_t>(got) < asked)
      break; // the end of the file
  }
  return done;
}

void File::Write(const std::uint8_t *data, std::size_t count) {
  while (count > 0) {
    ssize_t put = write(Descriptor(*this), data, count);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      throw PackError(path_ + ": cannot write: " + (put < 0 ? LastErrorText() : "no space"));
    data += put;
    count -= static_cast<std::size_t>(put);
  }
}

std::uint64_t File::Size() {
  struct stat status {};
  if (fstat(Descriptor(*this), &status) != 0)
    throw PackError(path_ + ": " + LastErrorText());
  return static_cast<std::uint64_t>(status.st_size);
}

void File::Close() {
  if (handle_ == kNoHandle)
    return;
  int fd = Descriptor(*this);
  handle_ = kNoHandle;
  if (close(fd) != 0 && errno != EINTR)
    throw PackError(path_ + ": cannot write: " + LastErrorText());
}

std::optional<std::uint64_t> CopyInKernel(File &from, File &to, std::uint64_t count) {
#ifdef __linux__
  auto step = static_cast<std::size_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<ssize_t>::max() / 2));
  while (true) {
    ssize_t copied = copy_file_range(Descriptor(from), nullptr, Descriptor(to), nullptr, step, 0);
    if (copied >= 0)
      return static_cast<std::uint64_t>(copied);
    switch (errno) {
    case EINTR:
      continue;
    case EXDEV:      // file systems that do not copy between each other
    case EINVAL:     // a file system that does not take part
    case ENOSYS:     // a kernel without the call
    case EOPNOTSUPP: // an older kernel or some file systems
    case EBADF:      // likewise
    case EPERM:      // some sandboxes
      return std::nullopt;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      throw PackError(to.Path() + ": cannot write: " + LastErrorText());
    default:
      throw PackError("cannot copy " + from.Path() + " into " + to.Path() + ": " + LastErrorText());
    }
  }
#else
  (void)from;
  (void)to;
  (void)count;
  return std::nullopt;
#endif
}

PendingFile::PendingFile(const std::string &target) : target_(target) {
  std::string pattern = DirectoryOf(target) + "/.kel_pack-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  CleanupSignalsHeld held;
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    throw PackError(target + ": cannot create a file in " + DirectoryOf(target) + ": " +
                    LastErrorText());
  temporary_ = name.data();
  ArmCleanup(temporary_);
  file_ = File(fd, target);
}

PendingFile::~PendingFile() {
  if (committed_)
    return;
  if (file_.IsOpen()) {
    // Closed here, not by the member, so the file is gone before this returns.
    File discarded = std::move(file_);
  }
  unlink(temporary_.c_str());
  DisarmCleanup();
}

void PendingFile::Commit() {
  int fd = Descriptor(file_);
  struct stat earlier {};
  bool replacing = stat(target_.c_str(), &earlier) == 0;
  mode_t mode = replacing ? static_cast<mode_t>(earlier.st_mode & 07777) : NewFileMode();
  if (fchmod(fd, mode) != 0)
    throw PackError(target_ + ": cannot set permissions: " + LastErrorText());
  if (replacing && fsync(fd) != 0)
    throw PackError(target_ + ": cannot write: " + LastErrorText());
  file_.Close();
  if (rename(temporary_.c_str(), target_.c_str()) != 0)
    throw PackError(target_ + ": cannot replace: " + LastErrorText());
  committed_ = true;
  DisarmCleanup();
  // The rename reaches the disk with the directory; a failure here changes nothing that the user
  // could act on, so it is not reported.
  if (replacing) {
    int directory = open(DirectoryOf(target_).c_str(), O_RDONLY | O_CLOEXEC);
    if (directory >= 0) {
      fsync(directory);
      close(directory);
    }
  }
}

std::string ResolveArchivePath(const std::string &archive) {
  struct stat status {};
  if (lstat(archive.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
    return archive;
  char *resolved = realpath(archive.c_str(), nullptr);
  if (!resolved)
    return archive; // a link that leads nowhere is replaced like a file
  std::string path = resolved;
  std::free(resolved);
  return path;
}

bool StandardErrorIsTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

void UseBinaryStandardStreams() {}

} // namespace kel::pack
