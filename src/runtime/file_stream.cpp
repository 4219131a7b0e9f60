// What file streams do alike on every system: moving and closing.
#include "runtime/file_stream.h"

namespace kel {

FileStream::FileStream(FileStream &&other) noexcept
    : handle_(other.handle_), position_(other.position_) {
  other.handle_ = -1;
}

FileStream &FileStream::operator=(FileStream &&other) noexcept {
  if (this != &other) {
    CloseHandle();
    handle_ = other.handle_;
    position_ = other.position_;
    other.handle_ = -1;
  }
  return *this;
}

FileStream::~FileStream() {
  CloseHandle();
}

} // namespace kel
