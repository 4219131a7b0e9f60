// What kel_pack's files do alike on every system: moving and destroying.
#include "pack/platform.h"

namespace kel::pack {

File::File(File &&other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = kNoHandle;
}

File &File::operator=(File &&other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle)
      Release(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = kNoHandle;
  }
  return *this;
}

File::~File() {
  if (handle_ != kNoHandle)
    Release(handle_);
}

} // namespace kel::pack
