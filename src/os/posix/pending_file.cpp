// The pending file on POSIX: made with mkostemp beside its target, removed by a signal handler if
// an interrupt ends the process before the rename.
#include "os/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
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

Error PendingFile::Create(const std::string &target) {
  target_ = target;
  directory_ = DirectoryOf(target);
  std::string name = directory_ + "/.kel_pack-XXXXXX";
  CleanupSignalsHeld held;
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    return errno;
  temporary_ = name;
  file_ = File(fd);
  ArmCleanup(temporary_);
  return 0;
}

PendingFile::~PendingFile() {
  if (committed_ || temporary_.empty())
    return;
  file_.Close(); // closed before the removal, so the file is gone when this returns
  unlink(temporary_.c_str());
  DisarmCleanup();
}

PendingFile::Failure PendingFile::Commit() {
  int fd = static_cast<int>(file_.Get());
  struct stat earlier {};
  bool replacing = stat(target_.c_str(), &earlier) == 0;
  mode_t mode = replacing ? static_cast<mode_t>(earlier.st_mode & 07777) : NewFileMode();
  if (fchmod(fd, mode) != 0)
    return {errno, "set permissions"};
  if (replacing && fsync(fd) != 0)
    return {errno, "write"};
  if (Error error = file_.Close())
    return {error, "write"};
  if (rename(temporary_.c_str(), target_.c_str()) != 0)
    return {errno, "replace"};
  committed_ = true;
  DisarmCleanup();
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
