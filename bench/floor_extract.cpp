// The floor of extraction on POSIX, for the benchmark: the fewest system calls that put every
// member of a VXBG archive into its file. Each member costs one open with O_CREAT | O_TRUNC, its
// write and one close; nothing is checked or printed. The member data comes from one of two
// places:
//   - mapped: the archive is mapped, its pages populated at once so that the writes take no page
//     faults, and each member is one write. Data is held whole in memory: no model for kel_unpack.
//   - --reads: the archive is read in steps of 61,440 bytes into one buffer, as kel_unpack's
//     memory bound allows, so several small members share one read; a larger member is written
//     in steps of that size. The floor under that bound.
// Where touching new pages of a mapping costs more than a read (virtual machines with shadow page
// tables), the second is the lower floor. Neither is a floor for large members: the kernel's own
// copies cost less than a write from process memory.
//
//     floor_extract [--reads] ARCHIVE      (members go to the current directory)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kStep = 61440;

std::uint32_t LittleEndian32(const unsigned char *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The archive's bytes from `position` on: the mapping, or the step buffer read ahead.
class Source {
public:
  Source(int fd, std::size_t size, bool mapped) : fd_(fd) {
    if (mapped) {
      void *mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      mapping_ = mapping == MAP_FAILED ? nullptr : static_cast<const unsigned char *>(mapping);
    } else {
      buffer_.resize(kStep);
    }
  }
  bool Ready() const { return mapping_ != nullptr || !buffer_.empty(); }

  // Up to `count` bytes at `position`, at most kStep of them when read; nullptr at the end.
  const unsigned char *At(std::size_t position, std::size_t &count) {
    if (mapping_ != nullptr)
      return mapping_ + position;
    count = std::min(count, kStep);
    if (position < start_ || position + count > start_ + length_) {
      ssize_t n = pread(fd_, buffer_.data(), kStep, static_cast<off_t>(position));
      if (n <= 0)
        return nullptr;
      start_ = position;
      length_ = static_cast<std::size_t>(n);
      count = std::min(count, length_);
    }
    return buffer_.data() + (position - start_);
  }

private:
  int fd_;
  const unsigned char *mapping_ = nullptr;
  std::vector<unsigned char> buffer_;
  std::size_t start_ = 0;
  std::size_t length_ = 0;
};

} // namespace

int main(int argc, char **argv) {
  const bool reads = argc == 3 && std::strcmp(argv[1], "--reads") == 0;
  if (argc != 2 && !reads)
    return 2;
  int archive = open(argv[argc - 1], O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (archive < 0 || fstat(archive, &info) != 0)
    return 1;
  Source source(archive, static_cast<std::size_t>(info.st_size), !reads);
  if (!source.Ready())
    return 1;
  // The header and the directory, read whole.
  std::size_t headerSize = 8;
  const unsigned char *header = source.At(0, headerSize);
  if (header == nullptr || headerSize < 8)
    return 1;
  std::vector<unsigned char> directory(LittleEndian32(header + 4));
  if (pread(archive, directory.data(), directory.size(), 8) !=
      static_cast<ssize_t>(directory.size()))
    return 1;
  std::size_t position = 8 + directory.size();
  for (std::size_t at = 0; at < directory.size();) {
    const char *name = reinterpret_cast<const char *>(directory.data() + at);
    at += std::strlen(name) + 1;
    std::size_t size = LittleEndian32(directory.data() + at);
    at += 4;
    int member = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Failures only end the run with status 1, so that the benchmark notices them.
    if (member < 0)
      return 1;
    for (std::size_t left = size; left > 0;) {
      std::size_t count = left;
      const unsigned char *data = source.At(position, count);
      if (data == nullptr || write(member, data, count) != static_cast<ssize_t>(count))
        return 1;
      position += count;
      left -= count;
    }
    close(member);
  }
  return 0;
}
