// Measures the ways Linux offers to copy a member's bytes from the archive into its new file, per
// size and per source offset, so that the member copy can be chosen by cost. Each run copies
// SIZE bytes from offset OFFSET of a source file into a new file at offset 0; the source stays in
// the page cache; the destination is a new file each run, made after a sync, outside the timed
// part. Methods alternate in rotated order round by round; the table gives medians.
//
//     copy_probe DIR [ROUNDS [LARGEST [SMALLEST]]]   (ROUNDS 5, sizes up to 1 GiB; files in DIR)
//     copy_probe DIR --fallbacks            (what the kernel copies refuse, and how)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kCopyStep = 61440; // kel_unpack's bound on a buffer of its own
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kLargestWrite = 0x7ffff000; // Linux moves at most this much per call

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "copy_probe: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

struct Pipe {
  int read = -1;
  int write = -1;
};

// Every method copies `size` bytes from `from` at `offset` to `to` at its position 0 and returns
// 0, or the errno of the first call that failed.
using Method = int (*)(int from, std::int64_t offset, int to, std::size_t size);

std::vector<std::uint8_t> SmallBuffer(kCopyStep);
std::vector<std::uint8_t> LargeBuffer(kMiB);
Pipe SmallPipe;
Pipe MediumPipe;
Pipe LargePipe;

int WriteAll(int to, const std::uint8_t *data, std::size_t size) {
  while (size > 0) {
    ssize_t n = write(to, data, std::min(size, kLargestWrite));
    if (n <= 0)
      return n < 0 ? errno : EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int CopyFileRange(int from, std::int64_t offset, int to, std::size_t size) {
  loff_t at = offset;
  while (size > 0) {
    ssize_t n = copy_file_range(from, &at, to, nullptr, std::min(size, kLargestWrite), 0);
    if (n <= 0)
      return n < 0 ? errno : EIO;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int SendFile(int from, std::int64_t offset, int to, std::size_t size) {
  off_t at = offset;
  while (size > 0) {
    ssize_t n = sendfile(to, from, &at, std::min(size, kLargestWrite));
    if (n <= 0)
      return n < 0 ? errno : EIO;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Into the pipe as far as it holds, then all of that out of it, until the count is done.
int SpliceThrough(const Pipe &pipe, std::size_t pipeSize, int from, std::int64_t offset, int to,
                  std::size_t size) {
  loff_t at = offset;
  while (size > 0) {
    ssize_t in = splice(from, &at, pipe.write, nullptr, std::min(size, pipeSize), SPLICE_F_MOVE);
    if (in <= 0)
      return in < 0 ? errno : EIO;
    auto left = static_cast<std::size_t>(in);
    while (left > 0) {
      ssize_t out = splice(pipe.read, nullptr, to, nullptr, left, SPLICE_F_MOVE);
      if (out <= 0)
        return out < 0 ? errno : EIO;
      left -= static_cast<std::size_t>(out);
    }
    size -= static_cast<std::size_t>(in);
  }
  return 0;
}

int SpliceSmallPipe(int from, std::int64_t offset, int to, std::size_t size) {
  return SpliceThrough(SmallPipe, 64 * 1024, from, offset, to, size);
}

int SpliceMediumPipe(int from, std::int64_t offset, int to, std::size_t size) {
  return SpliceThrough(MediumPipe, 256 * 1024, from, offset, to, size);
}

int SpliceLargePipe(int from, std::int64_t offset, int to, std::size_t size) {
  return SpliceThrough(LargePipe, kMiB, from, offset, to, size);
}

int ReadWrite(std::vector<std::uint8_t> &buffer, int from, std::int64_t offset, int to,
              std::size_t size) {
  while (size > 0) {
    ssize_t n = pread(from, buffer.data(), std::min(size, buffer.size()), offset);
    if (n <= 0)
      return n < 0 ? errno : EIO;
    if (int error = WriteAll(to, buffer.data(), static_cast<std::size_t>(n)))
      return error;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int ReadWriteSmall(int from, std::int64_t offset, int to, std::size_t size) {
  return ReadWrite(SmallBuffer, from, offset, to, size);
}

int ReadWriteLarge(int from, std::int64_t offset, int to, std::size_t size) {
  return ReadWrite(LargeBuffer, from, offset, to, size);
}

// The bytes were read ahead with the members before this one: only the write is left. The read
// that filled the buffer happens before the clock starts.
int WriteReadAhead(int, std::int64_t, int to, std::size_t size) {
  return WriteAll(to, SmallBuffer.data(), size);
}

int MapWrite(int from, std::int64_t offset, int to, std::size_t size) {
  const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
  const std::int64_t start = offset / page * page;
  const auto lead = static_cast<std::size_t>(offset - start);
  void *mapping = mmap(nullptr, size + lead, PROT_READ, MAP_PRIVATE, from, start);
  if (mapping == MAP_FAILED)
    return errno;
  int error = WriteAll(to, static_cast<const std::uint8_t *>(mapping) + lead, size);
  munmap(mapping, size + lead);
  return error;
}

struct Candidate {
  const char *name;
  Method copy;
  std::size_t largest; // the largest size the method applies to
};

const Candidate kCandidates[] = {
    {"copy_file_range", CopyFileRange, SIZE_MAX},
    {"splice, 64 KiB pipe", SpliceSmallPipe, SIZE_MAX},
    {"splice, 256 KiB pipe", SpliceMediumPipe, SIZE_MAX},
    {"splice, 1 MiB pipe", SpliceLargePipe, SIZE_MAX},
    {"pread+write 61,440 B", ReadWriteSmall, SIZE_MAX},
    {"write from read-ahead", WriteReadAhead, kCopyStep},
    {"sendfile", SendFile, SIZE_MAX},
    {"pread+write 1 MiB (record)", ReadWriteLarge, SIZE_MAX},
    {"mmap+write (record)", MapWrite, SIZE_MAX},
};

const Candidate *Find(const char *name) {
  for (const Candidate &c : kCandidates)
    if (std::strcmp(c.name, name) == 0)
      return &c;
  std::fprintf(stderr, "copy_probe: no method %s\n", name);
  std::exit(1);
}

Pipe MakePipe(std::size_t size) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    Fail("pipe2");
  int got = fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(size));
  if (got < 0 || static_cast<std::size_t>(got) != size)
    Fail("F_SETPIPE_SZ");
  return {ends[0], ends[1]};
}

// A source of `size` bytes of xorshift noise, written once and synced, so that it is clean and
// in the page cache.
int MakeSource(const std::string &path, std::size_t size) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    Fail(path.c_str());
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (std::size_t done = 0; done < size; done += kMiB) {
    for (auto &word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    if (WriteAll(fd, reinterpret_cast<const std::uint8_t *>(block.data()),
                 std::min(kMiB, size - done)) != 0)
      Fail("write source");
  }
  fsync(fd);
  return fd;
}

bool SameBytes(int source, std::int64_t offset, int copy, std::size_t size) {
  std::vector<std::uint8_t> a(kMiB), b(kMiB);
  for (std::size_t done = 0; done < size;) {
    std::size_t step = std::min(kMiB, size - done);
    if (pread(source, a.data(), step, offset + static_cast<std::int64_t>(done)) !=
            static_cast<ssize_t>(step) ||
        pread(copy, b.data(), step, static_cast<std::int64_t>(done)) !=
            static_cast<ssize_t>(step) ||
        std::memcmp(a.data(), b.data(), step) != 0)
      return false;
    done += step;
  }
  struct stat info;
  return fstat(copy, &info) == 0 && static_cast<std::size_t>(info.st_size) == size;
}

int NewDestination(const std::string &path) {
  unlink(path.c_str());
  sync();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    Fail(path.c_str());
  return fd;
}

std::string SizeName(std::size_t size) {
  if (size >= (std::size_t{1} << 30))
    return std::to_string(size >> 30) + " GiB";
  if (size >= kMiB)
    return std::to_string(size >> 20) + " MiB";
  if (size % 1024 == 0)
    return std::to_string(size >> 10) + " KiB";
  return std::to_string(size) + " B";
}

// CPU time of this thread, user and system: unlike the wall clock, it does not count the time
// other processes on a loaded machine hold the processor.
double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void Measure(const std::string &dir, int rounds, std::size_t smallest, std::size_t largest) {
  const std::int64_t offsets[] = {25, 4096};
  std::vector<std::size_t> sizes;
  for (std::size_t size : {std::size_t{4096}, std::size_t{16 * 1024}, kCopyStep,
                           std::size_t{64 * 1024}, kMiB, 16 * kMiB, std::size_t{1} << 30})
    if (size >= smallest && size <= largest)
      sizes.push_back(size);
  const std::size_t sourceSize = sizes.back() + 8192;
  const std::string sourcePath = dir + "/probe.source";
  const std::string destinationPath = dir + "/probe.copy";
  int source = MakeSource(sourcePath, sourceSize);
  SmallPipe = MakePipe(64 * 1024);
  MediumPipe = MakePipe(256 * 1024);
  LargePipe = MakePipe(kMiB);

  // What a copy through a pipe pays once per run of kel_unpack.
  std::vector<double> setup;
  for (int i = 0; i < 101; ++i) {
    auto start = std::chrono::steady_clock::now();
    Pipe pipe = MakePipe(kMiB);
    close(pipe.read);
    close(pipe.write);
    setup.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("pipe2 + F_SETPIPE_SZ of 1 MiB + two closes: median %.1f us\n\n",
              Median(setup) * 1e6);

  std::printf("| size | source offset | method | median | min | max | GB/s at median "
              "| CPU median |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|---:|\n");
  for (std::size_t size : sizes) {
    // Small copies take microseconds: more rounds for a steady median.
    const int sizeRounds = size <= kMiB ? rounds * 10 : rounds;
    for (std::int64_t offset : offsets) {
      std::vector<const Candidate *> methods;
      for (const Candidate &c : kCandidates)
        if (size <= c.largest)
          methods.push_back(&c);
      std::vector<std::vector<double>> seconds(methods.size());
      std::vector<std::vector<double>> cpuSeconds(methods.size());
      std::vector<int> failures(methods.size(), 0);
      for (int round = -1; round < sizeRounds; ++round) { // round -1 warms up and checks
        for (std::size_t k = 0; k < methods.size(); ++k) {
          std::size_t m = (k + static_cast<std::size_t>(round + 1)) % methods.size();
          if (failures[m] != 0)
            continue;
          int to = NewDestination(destinationPath);
          if (methods[m]->copy == WriteReadAhead &&
              pread(source, SmallBuffer.data(), size, offset) != static_cast<ssize_t>(size))
            Fail("pread");
          double cpuStart = ThreadCpuSeconds();
          auto start = std::chrono::steady_clock::now();
          int error = methods[m]->copy(source, offset, to, size);
          auto stop = std::chrono::steady_clock::now();
          double cpuStop = ThreadCpuSeconds();
          if (error != 0) {
            failures[m] = error;
          } else if (round < 0) {
            if (!SameBytes(source, offset, to, size)) {
              std::fprintf(stderr, "copy_probe: %s copied wrong bytes\n", methods[m]->name);
              std::exit(1);
            }
          } else {
            seconds[m].push_back(std::chrono::duration<double>(stop - start).count());
            cpuSeconds[m].push_back(cpuStop - cpuStart);
          }
          close(to);
        }
      }
      for (std::size_t m = 0; m < methods.size(); ++m) {
        if (failures[m] != 0) {
          std::printf("| %s | %lld | %s | failed: %s | | | | |\n", SizeName(size).c_str(),
                      static_cast<long long>(offset), methods[m]->name, std::strerror(failures[m]));
          continue;
        }
        auto &s = seconds[m];
        double median = Median(s);
        auto [low, high] = std::minmax_element(s.begin(), s.end());
        std::printf("| %s | %lld | %s | %.1f us | %.1f us | %.1f us | %.2f | %.1f us |\n",
                    SizeName(size).c_str(), static_cast<long long>(offset), methods[m]->name,
                    median * 1e6, *low * 1e6, *high * 1e6, static_cast<double>(size) / median / 1e9,
                    Median(cpuSeconds[m]) * 1e6);
      }
      std::fflush(stdout);
    }
  }
  unlink(destinationPath.c_str());
  close(source);
  unlink(sourcePath.c_str());
}

// What copy_file_range, splice and sendfile answer for destinations other than a regular file on
// the archive's file system.
void Fallbacks(const std::string &dir) {
  const std::string sourcePath = dir + "/probe.source";
  int source = MakeSource(sourcePath, kMiB);
  LargePipe = MakePipe(kMiB);
  struct Target {
    const char *name;
    std::string path;
    int flags;
  };
  const Target targets[] = {
      {"regular file, same file system", dir + "/probe.copy", O_CREAT | O_TRUNC},
      {"regular file on tmpfs (/dev/shm)", "/dev/shm/kel_copy_probe", O_CREAT | O_TRUNC},
      {"regular file opened O_APPEND", dir + "/probe.copy", O_CREAT | O_TRUNC | O_APPEND},
      {"/dev/null", "/dev/null", 0},
  };
  const Candidate *methods[] = {Find("copy_file_range"), Find("splice, 1 MiB pipe"),
                                Find("sendfile")};
  std::printf("| destination | method | answer |\n|---|---|---|\n");
  for (const Target &target : targets) {
    for (const Candidate *method : methods) {
      int to = open(target.path.c_str(), O_WRONLY | O_CLOEXEC | target.flags, 0644);
      if (to < 0)
        Fail(target.path.c_str());
      int error = method->copy(source, 25, to, 100000);
      std::printf("| %s | %s | %s |\n", target.name, method->name,
                  error == 0 ? "copies" : strerrorname_np(error));
      close(to);
    }
  }
  // A pipe as the destination: standard output redirected into one, say.
  int ends[2];
  if (pipe(ends) != 0)
    Fail("pipe");
  fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kMiB));
  for (const Candidate *method : methods) {
    int error = method->copy(source, 25, ends[1], 100000);
    std::printf("| pipe | %s | %s |\n", method->name,
                error == 0 ? "copies" : strerrorname_np(error));
    std::vector<std::uint8_t> drain(kMiB);
    int flags = fcntl(ends[0], F_GETFL);
    fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
    while (read(ends[0], drain.data(), drain.size()) > 0) {
    }
  }
  unlink((dir + "/probe.copy").c_str());
  unlink("/dev/shm/kel_copy_probe");
  close(source);
  unlink(sourcePath.c_str());
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: copy_probe DIR [ROUNDS [LARGEST [SMALLEST]]] | copy_probe DIR --fallbacks\n");
    return 2;
  }
  if (argc > 2 && std::string(argv[2]) == "--fallbacks") {
    Fallbacks(argv[1]);
    return 0;
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::size_t largest = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : std::size_t{1} << 30;
  std::size_t smallest = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  Measure(argv[1], std::max(rounds, 1), smallest, largest);
  return 0;
}
