// What file streams do alike on every system: moving, closing, and copying through a buffer.
#include "runtime/file_stream.h"

#include "runtime/errors.h"

#include <algorithm>

namespace kel {

FileStream::FileStream(FileStream &&other) noexcept
    : handle_(other.handle_), position_(other.position_) {
  // The -1 leaves the moved-from stream with no handle, so its destructor does not close the file
  // its new owner now holds.
  other.handle_ = -1;
}

FileStream &FileStream::operator=(FileStream &&other) noexcept {
  if (this != &other) {
    // This stream's own file is closed before it takes the other's handle; the self check keeps it
    // from closing that handle.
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

void FileStream::WriteCopied(const std::uint8_t *data, std::size_t got, std::size_t wanted) {
  if (!WriteBytes(data, got))
    RaiseWriteError();
  if (got < wanted)
    RaiseReadError();
}

void FileStream::CopyThroughBuffer(FileStream &source, std::int64_t count, std::uint8_t *buffer) {
  while (count > 0) {
    // The last step takes only what is left: one and a half steps go as a full step, then the
    // half. A short read raises, which ends the loop.
    const auto step = static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyStep));
    WriteCopied(buffer, source.Read(buffer, step), step);
    count -= static_cast<std::int64_t>(step);
  }
}

} // namespace kel
