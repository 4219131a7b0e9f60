// File streams on POSIX. Reads use pread at the stream's own position, so passing over a member
// costs no system call; writes are sequential; small members come from a read-ahead buffer and
// large ones are copied inside the kernel where it allows. The files
// this process has open are remembered so that Create can refuse one of them, as a create without
// sharing would on Windows.
#include "runtime/file_stream.h"

#include "runtime/errors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel {

namespace {

constexpr std::int64_t kKernelCopyStep = std::int64_t{1} << 30;

struct OpenFile {
  int fd;
  dev_t device;
  ino_t inode;
};
std::vector<OpenFile> OpenFiles;

void Remember(int fd, const struct stat &info) {
  OpenFiles.push_back({fd, info.st_dev, info.st_ino});
}

void Forget(int fd) {
  std::erase_if(OpenFiles, [fd](const OpenFile &file) { return file.fd == fd; });
}

bool IsOpen(const struct stat &info) {
  return std::any_of(OpenFiles.begin(), OpenFiles.end(), [&info](const OpenFile &file) {
    return file.device == info.st_dev && file.inode == info.st_ino;
  });
}

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// The one copy buffer. It also serves as read-ahead of the archive: the data of a small member is
// usually already in it, read with the members before it, so such a member costs no read at all.
struct CopyBuffer {
  int fd = -1;            // the file whose bytes it holds, -1 when it holds none
  std::int64_t start = 0; // their position in that file
  std::size_t length = 0;
  std::uint8_t bytes[kCopyStep];
};
CopyBuffer Buffer;

// Reads up to `count` bytes at `position`, retrying short reads until the file ends.
std::size_t ReadAt(int fd, std::uint8_t *out, std::size_t count, std::int64_t position) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, out + done, count - done, position + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// Writes all of `data`; false when the file took fewer bytes.
bool WriteAll(int fd, const std::uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

} // namespace

FileStream FileStream::OpenRead(std::string_view path) {
  std::string name(path);
  // Non-blocking, so that a FIFO among the found files cannot hang the run.
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0)
      close(fd);
    RaiseOpenError(path);
  }
  Remember(fd, info);
  return FileStream(fd);
}

FileStream FileStream::Create(std::string_view path) {
  std::string name(path);
  // A file that did not exist cannot be one this process has open: one system call.
  int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0)
    return FileStream(fd);
  if (errno != EEXIST)
    RaiseCreateError(path);
  // An existing file is opened without O_TRUNC: one that is open here must be refused untouched.
  fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  struct stat info;
  bool ok = fd >= 0 && fstat(fd, &info) == 0 && !IsOpen(info);
  if (ok && S_ISREG(info.st_mode) && info.st_size > 0)
    ok = ftruncate(fd, 0) == 0;
  if (!ok) {
    if (fd >= 0)
      close(fd);
    RaiseCreateError(path);
  }
  return FileStream(fd);
}

void FileStream::CloseHandle() noexcept {
  if (handle_ >= 0) {
    if (Buffer.fd == Fd(handle_))
      Buffer.fd = -1; // the descriptor's number may come back for another file
    Forget(Fd(handle_));
    close(Fd(handle_));
    handle_ = -1;
  }
}

std::size_t FileStream::Read(void *buffer, std::size_t count) {
  std::size_t done = ReadAt(Fd(handle_), static_cast<std::uint8_t *>(buffer), count, position_);
  position_ += static_cast<std::int64_t>(done);
  return done;
}

std::int64_t FileStream::Size() {
  struct stat info;
  return fstat(Fd(handle_), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

// A member that fits the copy buffer is written from it, read ahead together with the members
// that follow it. A larger one is copied inside the kernel where it can; whatever the kernel
// cannot take (another file system, a device, a failure) goes on through the buffer from where it
// stopped, which then finds the failure again and tells a short source from a short write.
void FileStream::CopyFrom(FileStream &source, std::int64_t count) {
  const int from = Fd(source.handle_);
  if (count <= static_cast<std::int64_t>(kCopyStep)) {
    const auto want = static_cast<std::size_t>(count);
    if (Buffer.fd != from || source.position_ < Buffer.start ||
        source.position_ + count > Buffer.start + static_cast<std::int64_t>(Buffer.length)) {
      Buffer.fd = from;
      Buffer.start = source.position_;
      Buffer.length = ReadAt(from, Buffer.bytes, kCopyStep, source.position_);
    }
    const auto offset = static_cast<std::size_t>(source.position_ - Buffer.start);
    const std::size_t got = std::min(want, Buffer.length - offset);
    source.position_ += static_cast<std::int64_t>(got);
    WriteCopied(Buffer.bytes + offset, got, want);
    return;
  }
#ifdef __linux__
  while (count > 0) {
    loff_t at = source.position_;
    std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(count, kKernelCopyStep));
    ssize_t n = copy_file_range(from, &at, Fd(handle_), nullptr, step, 0);
    if (n <= 0)
      break;
    source.position_ += n;
    position_ += n;
    count -= n;
  }
#endif
  Buffer.fd = -1;
  CopyThroughBuffer(source, count, Buffer.bytes);
}

bool FileStream::WriteBytes(const std::uint8_t *data, std::size_t size) {
  if (!WriteAll(Fd(handle_), data, size))
    return false;
  position_ += static_cast<std::int64_t>(size);
  return true;
}

} // namespace kel
