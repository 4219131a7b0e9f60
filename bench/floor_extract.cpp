// The floor of extraction on POSIX, for the benchmark: the fewest system calls that put every
// member of a VXBG archive into its file. The archive is mapped, its pages populated at once so
// that the writes take no page faults; each member costs one open with O_CREAT | O_TRUNC, one
// write and one close. Nothing is checked or printed, and the member data is held in memory whole,
// so it is no model for kel_unpack, only the figure it is measured against. On a machine where
// copying from process memory costs more than the kernel's own copies, large members make it no
// floor: it is the floor of the per-member system calls.
//
//     floor_extract ARCHIVE      (members go to the current directory)
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint32_t LittleEndian32(const unsigned char *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  int archive = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (archive < 0 || fstat(archive, &info) != 0)
    return 1;
  void *mapping = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                       MAP_PRIVATE | MAP_POPULATE, archive, 0);
  if (mapping == MAP_FAILED)
    return 1;
  const auto *base = static_cast<const unsigned char *>(mapping);
  const unsigned char *entry = base + 8;
  const unsigned char *directoryEnd = entry + LittleEndian32(base + 4);
  const unsigned char *data = directoryEnd;
  while (entry < directoryEnd) {
    const char *name = reinterpret_cast<const char *>(entry);
    entry += std::strlen(name) + 1;
    std::size_t size = LittleEndian32(entry);
    entry += 4;
    int member = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // Failures only end the run with status 1, so that the benchmark notices them.
    if (member < 0 || write(member, data, size) != static_cast<ssize_t>(size))
      return 1;
    close(member);
    data += size;
  }
  return 0;
}
