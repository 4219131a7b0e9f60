// What the POSIX side of the system layer shares between its files.
#pragma once

#include "os/files.h"

#include <sys/stat.h>

namespace kel::os {

inline FileId IdOf(const struct stat &status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

} // namespace kel::os
