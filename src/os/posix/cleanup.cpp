// The removal of a named temporary file (a pending archive, or a member being extracted where
// the file system has no unnamed files) when an interrupt ends the process before the file is
// settled. One file at a time: kel_pack writes one archive, or one member, at a time.
#include "os/posix/internal.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kel::os {

namespace {

// The file being written, removed by the handler below when a signal ends the process: its name
// relative to a directory handle, copied into static storage, as a signal handler may touch
// nothing else.
int gPendingDirectory = AT_FDCWD;
char gPendingPath[4096];
volatile std::sig_atomic_t gPendingArmed = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kCleanupCount = sizeof kCleanupSignals / sizeof kCleanupSignals[0];

// The action each cleanup signal had before the handler took its place, put back once the
// pending file is settled. A signal the process was started with ignored (nohup, a background
// job of a non-interactive shell) keeps being ignored: it gets no handler.
struct sigaction gEarlierActions[kCleanupCount];
bool gHandled[kCleanupCount];

extern "C" void RemovePendingAndDie(int signal) {
  if (gPendingArmed)
    unlinkat(gPendingDirectory, gPendingPath, 0);
  gPendingArmed = 0;
  for (std::size_t i = 0; i < kCleanupCount; ++i)
    if (kCleanupSignals[i] == signal)
      sigaction(signal, &gEarlierActions[i], nullptr);
  // Held until this handler returns; the earlier action, the default one for a process started
  // from a shell, then ends the process.
  raise(signal);
}

} // namespace

void ArmCleanup(int directory, const std::string &path) {
  if (path.size() >= sizeof gPendingPath)
    return; // a path this long cannot be created anyway
  gPendingDirectory = directory;
  std::memcpy(gPendingPath, path.c_str(), path.size() + 1);
  gPendingArmed = 1;
  for (bool handled : gHandled)
    if (handled)
      return; // the handler is in place from the last file
  struct sigaction action {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : kCleanupSignals)
    sigaddset(&action.sa_mask, signal);
  for (std::size_t i = 0; i < kCleanupCount; ++i) {
    if (sigaction(kCleanupSignals[i], nullptr, &gEarlierActions[i]) != 0 ||
        gEarlierActions[i].sa_handler == SIG_IGN)
      continue;
    gHandled[i] = sigaction(kCleanupSignals[i], &action, nullptr) == 0;
  }
}

void DisarmCleanup() {
  gPendingArmed = 0;
  for (std::size_t i = 0; i < kCleanupCount; ++i) {
    if (gHandled[i])
      sigaction(kCleanupSignals[i], &gEarlierActions[i], nullptr);
    gHandled[i] = false;
  }
}

CleanupSignalsHeld::CleanupSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kCleanupSignals)
    sigaddset(&held, signal);
  sigprocmask(SIG_BLOCK, &held, &earlier_);
}

CleanupSignalsHeld::~CleanupSignalsHeld() {
  sigprocmask(SIG_SETMASK, &earlier_, nullptr);
}

} // namespace kel::os
