// What the POSIX side of the system layer shares between its files.
#pragma once

#include "os/files.h"

#include <csignal>
#include <string>
#include <sys/stat.h>

namespace kel::os {

inline FileId IdOf(const struct stat &status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// While armed, an interrupt (SIGINT, SIGTERM, SIGHUP, SIGQUIT) removes the file `path`, relative
// to the open directory `directory` (or AT_FDCWD), before the signal ends the process as it
// would have. A signal the process was started with ignored stays ignored; DisarmCleanup puts
// the earlier actions back. Arm and disarm while CleanupSignalsHeld, with the file's creation or
// rename, so that no signal falls between a name and its removal.
void ArmCleanup(int directory, const std::string &path);
void DisarmCleanup();

// Holds back the cleanup signals while it lives.
class CleanupSignalsHeld {
public:
  CleanupSignalsHeld();
  ~CleanupSignalsHeld();
  CleanupSignalsHeld(const CleanupSignalsHeld &) = delete;
  CleanupSignalsHeld &operator=(const CleanupSignalsHeld &) = delete;

private:
  sigset_t earlier_;
};

} // namespace kel::os
