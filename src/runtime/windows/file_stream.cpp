// File streams on Windows through CreateFileA. Reads and writes name their offset (OVERLAPPED on a
// synchronous handle), so the stream's own 64-bit position is the only one that counts and passing
// over a member costs no system call. The archive is opened deny-none; a member file is created
// without sharing, so the system itself refuses to create a file that any open handle, this
// process's archive included, still holds, and does so before anything is truncated.
#include "runtime/file_stream.h"

#include "runtime/errors.h"

#include <algorithm>
#include <string>
#include <windows.h>

namespace kel {

namespace {

// The most one ReadFile or WriteFile call is asked for.
constexpr std::size_t kIoStep = 1u << 30;

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

OVERLAPPED At(std::int64_t position) {
  OVERLAPPED overlapped{};
  auto offset = static_cast<std::uint64_t>(position);
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// Writes all of `data` at `position`; false when the file took fewer bytes.
bool WriteAllAt(HANDLE file, std::int64_t position, const std::uint8_t *data, std::size_t size) {
  while (size > 0) {
    DWORD step = static_cast<DWORD>(std::min(size, kIoStep));
    DWORD written = 0;
    OVERLAPPED overlapped = At(position);
    if (!WriteFile(file, data, step, &written, &overlapped) || written == 0)
      return false;
    data += written;
    size -= written;
    position += written;
  }
  return true;
}

} // namespace

FileStream FileStream::OpenRead(std::string_view path) {
  std::string name(path);
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    RaiseOpenError(path);
  return FileStream(reinterpret_cast<std::intptr_t>(file));
}

FileStream FileStream::Create(std::string_view path) {
  std::string name(path);
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    RaiseCreateError(path);
  return FileStream(reinterpret_cast<std::intptr_t>(file));
}

void FileStream::CloseHandle() noexcept {
  if (Handle(handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(Handle(handle_));
    handle_ = -1;
  }
}

std::size_t FileStream::Read(void *buffer, std::size_t count) {
  auto *out = static_cast<std::uint8_t *>(buffer);
  std::size_t done = 0;
  // A position before the start reads nothing, as the system would refuse it.
  while (done < count && position_ >= 0) {
    DWORD step = static_cast<DWORD>(std::min(count - done, kIoStep));
    DWORD got = 0;
    OVERLAPPED overlapped = At(position_);
    // At the end of the file the call fails with ERROR_HANDLE_EOF or reads nothing.
    if (!ReadFile(Handle(handle_), out + done, step, &got, &overlapped) || got == 0)
      break;
    done += got;
    position_ += got;
  }
  return done;
}

std::int64_t FileStream::Size() {
  LARGE_INTEGER size;
  return GetFileSizeEx(Handle(handle_), &size) ? static_cast<std::int64_t>(size.QuadPart) : 0;
}

void FileStream::CopyFrom(FileStream &source, std::int64_t count) {
  static std::uint8_t buffer[kCopyStep];
  CopyThroughBuffer(source, count, buffer);
}

bool FileStream::WriteBytes(const std::uint8_t *data, std::size_t size) {
  if (!WriteAllAt(Handle(handle_), position_, data, size))
    return false;
  position_ += static_cast<std::int64_t>(size);
  return true;
}

} // namespace kel
