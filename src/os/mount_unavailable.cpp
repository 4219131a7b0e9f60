// Mounting where this build cannot: on Windows, and on a POSIX system built without libfuse 3.
// The commands say so before they call any of this.
#include "os/mount.h"

namespace kel::os {

bool CanMount() {
  return false;
}

const char *WhyCannotMount() {
  return kWindows ? "not available on Windows" : "not available: kel_pack was built without FUSE";
}

Error Mount(const MountTree &, File, const MountSettings &, const std::function<void()> &) {
  return kMountRefused;
}

Error Unmount(const std::string &, int &status) {
  status = 1;
  return kNoMountHere;
}

} // namespace kel::os
