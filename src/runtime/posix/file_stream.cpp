// File streams on POSIX. Reads use pread at the stream's own position, so passing over a member
// costs no system call; writes are sequential; copies stay in the kernel where it allows. The files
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

constexpr std::size_t kCopyStep = 61440;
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
    Forget(Fd(handle_));
    close(Fd(handle_));
    handle_ = -1;
  }
}

std::size_t FileStream::Read(void *buffer, std::size_t count) {
  auto *out = static_cast<std::uint8_t *>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(Fd(handle_), out + done, count - done, position_);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    done += static_cast<std::size_t>(n);
    position_ += n;
  }
  return done;
}

std::int64_t FileStream::Size() {
  struct stat info;
  return fstat(Fd(handle_), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

// Copies inside the kernel where it can. Whatever it cannot take (another file system, a device,
// a failure) goes on through the buffer loop from where it stopped; that loop then finds the
// failure again and tells a short source from a short write.
void FileStream::CopyFrom(FileStream &source, std::int64_t count) {
#ifdef __linux__
  while (count > 0) {
    loff_t from = source.position_;
    std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(count, kKernelCopyStep));
    ssize_t n = copy_file_range(Fd(source.handle_), &from, Fd(handle_), nullptr, step, 0);
    if (n <= 0)
      break;
    source.position_ += n;
    position_ += n;
    count -= n;
  }
#endif
  static std::uint8_t buffer[kCopyStep];
  while (count > 0) {
    std::size_t step = static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyStep));
    std::size_t got = source.Read(buffer, step);
    if (!WriteAll(Fd(handle_), buffer, got))
      RaiseWriteError();
    position_ += static_cast<std::int64_t>(got);
    if (got < step)
      RaiseReadError();
    count -= static_cast<std::int64_t>(step);
  }
}

} // namespace kel
