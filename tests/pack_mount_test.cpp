// kel_pack mount and unmount, run as a user runs them: each archive is mounted in a fresh sandbox
// and what the mount shows is compared, name by name and byte by byte, with what kel_pack extract
// writes of the same archive. Every mount is taken away again when its test ends, also when the
// test fails: with fusermount3 -u, or lazily (-uz) when that is refused.
//
// They need FUSE: /dev/fuse that this process may open, fusermount3, and a kel_pack built with
// mount. Without it they are skipped, unless KEL_FUSE_REQUIRED=1 (tools/run-tests sets it where
// /dev/fuse exists), which makes them fail; a build made without FUSE on purpose
// (-DKEL_FUSE=OFF) skips them whatever the environment says.
#include "archive_builder.h"
#include "os/mount.h"
#include "pack_harness.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kel::test {
namespace {

using namespace std::chrono_literals;

// Why mounting cannot be tested here; empty when it can.
std::string FuseMissing() {
  if (!kel::os::CanMount())
    return "kel_pack was built without FUSE";
  const int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  close(fd);
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
    return "fusermount3 is not installed (Debian: fuse3)";
  return {};
}

bool FuseRequired() {
  return EnvOr("KEL_FUSE_REQUIRED", "0") == std::string("1") && kel::os::CanMount();
}

// Skips the test where mounting cannot be tested, or fails it where it must be.
#define REQUIRE_FUSE()                                                                             \
  SKIP_ON_WINDOWS("mount is not available on Windows");                                            \
  if (const std::string missing = FuseMissing(); !missing.empty()) {                               \
    if (FuseRequired())                                                                            \
      FAIL() << "KEL_FUSE_REQUIRED=1, but " << missing;                                            \
    GTEST_SKIP() << missing;                                                                       \
  }

// The mount point's line of /proc/self/mountinfo, if a file system is mounted there.
std::optional<std::string> MountLine(const fs::path &directory) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string wanted = fs::weakly_canonical(directory).string();
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == wanted)
      return line;
  }
  return std::nullopt;
}

// Runs a command line through the shell; its exit status.
int Shell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Quoted(const fs::path &path) {
  std::string quoted = "'";
  for (char c : path.string())
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Takes away whatever is mounted at `directory`: fusermount3 -u, or lazily when a file is open.
void Unmount(const fs::path &directory) {
  if (!MountLine(directory))
    return;
  if (Shell("fusermount3 -u " + Quoted(directory) + " 2>/dev/null") != 0)
    Shell("fusermount3 -uz " + Quoted(directory) + " 2>/dev/null");
}

// The other processes that hold a file open beneath `root` (the archive a server reads): the
// servers of the mounts of one test.
std::vector<pid_t> ServersOf(const fs::path &root) {
  std::vector<pid_t> found;
  const std::string prefix = root.string() + "/";
  std::error_code ignored;
  for (const auto &process : fs::directory_iterator("/proc", ignored)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos ||
        name == std::to_string(getpid()))
      continue;
    for (const auto &fd : fs::directory_iterator(process.path() / "fd", ignored)) {
      const fs::path target = fs::read_symlink(fd.path(), ignored);
      if (!ignored && target.string().starts_with(prefix)) {
        found.push_back(std::stoi(name));
        break;
      }
    }
  }
  return found;
}

// Waits up to `limit` for `done`; whether it came.
template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A sandbox whose mounts are all taken away when it ends, before its files are removed.
class MountBox : public Sandbox {
public:
  MountBox() : Sandbox("kel_mount") {}
  ~MountBox() {
    for (const fs::path &directory : mounted_)
      Unmount(directory);
    // The servers end once their file systems are gone (after a lazy unmount, once the last file
    // is closed); waited for, so that none outlives the test.
    WaitFor([&] { return ServersOf(Root()).empty(); }, 10s);
  }

  // Mounts the archive `archive` of the work directory at `directory` (made if missing).
  Result Mount(const std::string &archive, const std::string &directory,
               const std::vector<std::string> &options = {}) {
    fs::create_directories(Work() / directory);
    mounted_.push_back(Work() / directory);
    std::vector<std::string> args = {"mount"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.push_back(directory);
    return Pack(*this, args);
  }
  void Forget(const std::string &directory) { mounted_.push_back(Work() / directory); }

private:
  std::vector<fs::path> mounted_;
};

// Every byte of a file, or nothing when it cannot be read whole.
std::optional<std::string> ReadWhole(const fs::path &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      close(fd);
      return std::nullopt;
    }
    if (got == 0)
      break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return bytes;
}

// Compares two files of one size chunk by chunk (a member of 2 GiB is not held whole).
::testing::AssertionResult SameBytes(const fs::path &a, const fs::path &b) {
  std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
  if (!left || !right)
    return ::testing::AssertionFailure() << "cannot open " << a << " or " << b;
  std::vector<char> x(1 << 20), y(1 << 20);
  std::uint64_t at = 0;
  while (true) {
    left.read(x.data(), static_cast<std::streamsize>(x.size()));
    right.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (left.gcount() != right.gcount())
      return ::testing::AssertionFailure() << a << " and " << b << " differ in length near " << at;
    if (std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())) != 0)
      return ::testing::AssertionFailure() << a << " and " << b << " differ near byte " << at;
    if (left.gcount() == 0)
      return ::testing::AssertionSuccess();
    at += static_cast<std::uint64_t>(left.gcount());
  }
}

// The tree beneath `root`: each path with 'd' for a directory or 'f' and the size for a file.
std::map<std::string, std::string> Listing(const fs::path &root) {
  std::map<std::string, std::string> listing;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).string();
    listing[path] = entry.is_directory() ? "d" : "f " + std::to_string(entry.file_size());
  }
  return listing;
}

// The mount at `mounted` shows what extract wrote at `extracted`: the same names, kinds and
// sizes, and the same bytes.
void ExpectSameTree(const fs::path &mounted, const fs::path &extracted) {
  const auto shown = Listing(mounted);
  ASSERT_EQ(shown, Listing(extracted));
  for (const auto &[path, kind] : shown) {
    if (kind != "d") {
      EXPECT_TRUE(SameBytes(mounted / path, extracted / path)) << path;
    }
  }
}

// ---- the tree and its bytes ------------------------------------------------------------------

struct TreeCase {
  const char *what;
  std::vector<Member> members;
  std::string notes; // what mount says on standard error, the archive being "a.dat"
};

TEST(PackMount, ShowsTheTreeExtractWritesByteForByte) {
  REQUIRE_FUSE();
  const std::string twice1 = RandomBytes(5000, 1), twice2 = RandomBytes(7000, 2);
  const std::vector<TreeCase> cases = {
      {"nested names",
       {{"top.txt", "top"},
        {"a/b/c/deep.txt", "deep"},
        {"a/b/beside.bin", RandomBytes(200001, 3)},
        {"a/x.txt", "x"},
        {"z/y/x/w/v/u/t/s.bin", RandomBytes(131072 * 3 + 1, 4)},
        {"with space/100% sure;'$ ~.txt", "odd"},
        {"utf-8 \xC3\xA9t\xC3\xA9/\xE2\x9C\x93.txt", "check"}},
       ""},
      {"a name stored twice",
       {{"dup.bin", twice1},
        {"other", "o"},
        {"dup.bin", twice2},
        {"d\\e.txt", "first"},
        {"d/e.txt", "second, the same path"}},
       ""},
      {"unsafe names and names extract refuses",
       {{"ok.txt", "ok"},
        {"../evil", "evil"},
        {"/abs", "abs"},
        {"C:drive", "drive"},
        {"a/../../b", "up"},
        {"file", "a file"},
        {"file/under", "needs file as a directory"},
        {"dir/inner", "in"},
        {"dir", "where a directory is"},
        {"./ok.txt", "same file, other spelling"},
        {"names/none/", "no file"},
        {std::string(256, 'n'), "too long"},
        {"long/" + std::string(255, 'm'), "just fits"}},
       "kel_pack: a.dat: ../evil: not shown: unsafe name\n"
       "kel_pack: a.dat: /abs: not shown: unsafe name\n"
       "kel_pack: a.dat: C:drive: not shown: unsafe name\n"
       "kel_pack: a.dat: a/../../b: not shown: unsafe name\n"
       "kel_pack: a.dat: file/under: not shown: needs a directory where \"file\" is a file\n"
       "kel_pack: a.dat: dir: not shown: a directory is there\n"
       "kel_pack: a.dat: ./ok.txt: not shown: the same file as \"ok.txt\"\n"
       "kel_pack: a.dat: names/none/: not shown: names no file\n"
       "kel_pack: a.dat: " +
           std::string(256, 'n') + ": not shown: a part of its path is longer than 255 bytes\n"},
      {"empty members", {{"empty", ""}, {"d/empty too", ""}, {"d/e/f/empty", ""}}, ""},
      {"no members at all", {}, ""},
  };
  for (const TreeCase &c : cases) {
    SCOPED_TRACE(c.what);
    MountBox box;
    box.Put("a.dat", Archive(c.members));
    fs::create_directories(box.Work() / "out");
    Pack(box, {"extract", "-C", "out", "--no-progress", "a.dat"});
    const Result mounted = box.Mount("a.dat", "mnt");
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    EXPECT_EQ(mounted.err, c.notes);
    EXPECT_EQ(mounted.out, "");
    ExpectSameTree(box.Work() / "mnt", box.Work() / "out");
  }
}

TEST(PackMount, NamesInACodePageAreShownAsThisSystemsNames) {
  REQUIRE_FUSE();
  MountBox box;
  box.Put("a.dat", Archive({{"caf\xE9/cr\xE8me.txt", "cp1252"}, {"bad\x81.txt", "no name"}}));
  fs::create_directories(box.Work() / "out");
  Pack(box, {"extract", "--charset", "CP1252", "-C", "out", "a.dat"});
  const Result mounted = box.Mount("a.dat", "mnt", {"--charset", "CP1252"});
  ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
  EXPECT_EQ(mounted.err, "kel_pack: a.dat: bad\\x81.txt: not shown: not a valid name in CP1252\n");
  EXPECT_EQ(ReadWhole(box.Work() / "mnt/caf\xC3\xA9/cr\xC3\xA8me.txt"), "cp1252");
  ExpectSameTree(box.Work() / "mnt", box.Work() / "out");
}

TEST(PackMount, ASparseMemberOfTwoGiBLessOneByte) {
  REQUIRE_FUSE();
  MountBox box;
  constexpr std::uint64_t kSize = (std::uint64_t{1} << 31) - 1;
  const std::string head =
      Archive(Entry("big/sparse.bin", static_cast<std::int32_t>(kSize)) + Entry("after.txt", 5));
  {
    std::ofstream out(box.Work() / "a.dat", std::ios::binary);
    out << head;
  }
  // A few bytes amid the holes, at the start, the middle and the end of the member.
  const int fd = open((box.Work() / "a.dat").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const auto start = static_cast<off_t>(head.size());
  ASSERT_EQ(pwrite(fd, "first", 5, start), 5);
  ASSERT_EQ(pwrite(fd, "middle", 6, start + (1 << 30)), 6);
  ASSERT_EQ(pwrite(fd, "last", 4, start + static_cast<off_t>(kSize) - 4), 4);
  ASSERT_EQ(pwrite(fd, "after", 5, start + static_cast<off_t>(kSize)), 5);
  close(fd);
  fs::create_directories(box.Work() / "out");
  const Result extracted = Pack(box, {"extract", "-C", "out", "--no-progress", "a.dat"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  const Result mounted = box.Mount("a.dat", "mnt");
  ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
  EXPECT_EQ(fs::file_size(box.Work() / "mnt/big/sparse.bin"), kSize);
  ExpectSameTree(box.Work() / "mnt", box.Work() / "out");
}

TEST(PackMount, DiffFindsNoDifferenceFromAnExtractedCopy) {
  REQUIRE_FUSE();
  MountBox box;
  std::vector<Member> members;
  for (int i = 0; i < 60; ++i) {
    // Built up: GCC 12 warns about "..." + std::to_string(...) here in the 32-bit build.
    std::string name = "game/level";
    name += std::to_string(i % 6);
    name += "/asset";
    name += std::to_string(i);
    name += ".bin";
    members.push_back(
        {name, RandomBytes(static_cast<std::size_t>(i * 997), static_cast<unsigned>(i))});
  }
  members.push_back({"game/readme.txt", "a line to grep for\n"});
  box.Put("a.dat", Archive(members));
  fs::create_directories(box.Work() / "out");
  ASSERT_EQ(Pack(box, {"extract", "-C", "out", "a.dat"}).exitCode, 0);
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  const std::string work = Quoted(box.Work());
  EXPECT_EQ(Shell("diff -r " + work + "/mnt " + work + "/out"), 0);
  // What the usual tools give over the mount is what they give over the extracted tree.
  EXPECT_EQ(Shell("cd " + work + " && cp -r mnt copy && diff -r copy out"), 0);
  EXPECT_EQ(Shell("cd " + work + " && grep -r 'a line to grep' mnt >/dev/null"), 0);
  EXPECT_EQ(Shell("cd " + work +
                  " && test \"$(cd mnt && find . | sort)\" = \"$(cd out && find . | "
                  "sort)\""),
            0);
  EXPECT_EQ(Shell("cd " + work +
                  " && test \"$(tar -C mnt -cf - . | tar -tf - | sort)\" = "
                  "\"$(tar -C out -cf - . | tar -tf - | sort)\""),
            0);
  EXPECT_EQ(Shell("cd " + work + " && test \"$(du -s --apparent-size -B1 mnt | cut -f1)\" -gt 0"),
            0);
}

TEST(PackMount, FilesAreReadOnlyWithTheArchivesOwnerAndTimes) {
  REQUIRE_FUSE();
  MountBox box;
  box.Put("a.dat", Archive({{"d/f.txt", "12345"}}));
  ASSERT_EQ(chmod((box.Work() / "a.dat").c_str(), 0640), 0);
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (box.Work() / "a.dat").c_str(), times, 0), 0);
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  struct stat archive, file, directory;
  ASSERT_EQ(stat((box.Work() / "a.dat").c_str(), &archive), 0);
  ASSERT_EQ(stat((box.Work() / "mnt/d/f.txt").c_str(), &file), 0);
  ASSERT_EQ(stat((box.Work() / "mnt/d").c_str(), &directory), 0);
  EXPECT_TRUE(S_ISREG(file.st_mode));
  EXPECT_EQ(file.st_mode & 07777, 0440u);
  EXPECT_TRUE(S_ISDIR(directory.st_mode));
  EXPECT_EQ(directory.st_mode & 07777, 0550u);
  EXPECT_EQ(file.st_size, 5);
  EXPECT_EQ(file.st_uid, archive.st_uid);
  EXPECT_EQ(file.st_gid, archive.st_gid);
  EXPECT_EQ(file.st_mtime, 1234567890);
  EXPECT_EQ(directory.st_mtime, 1234567890);
  // Nothing can be written, made or removed, even by root.
  EXPECT_LT(open((box.Work() / "mnt/d/f.txt").c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_LT(open((box.Work() / "mnt/new").c_str(), O_WRONLY | O_CREAT, 0644), 0);
  EXPECT_LT(unlink((box.Work() / "mnt/d/f.txt").c_str()), 0);
  EXPECT_LT(mkdir((box.Work() / "mnt/e").c_str(), 0755), 0);
  const auto line = MountLine(box.Work() / "mnt");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" - fuse.kel_pack "), std::string::npos) << *line;
}

// ---- readers ---------------------------------------------------------------------------------

TEST(PackMount, ManyReadersAtOnceEachGetTheirMembersBytes) {
  REQUIRE_FUSE();
  MountBox box;
  std::vector<Member> members;
  for (unsigned i = 0; i < 8; ++i) {
    Member member;
    member.name = "m";
    member.name += static_cast<char>('0' + i);
    member.data = RandomBytes(3 * 1024 * 1024 + i, 10 + i);
    members.push_back(std::move(member));
  }
  box.Put("a.dat", Archive(members));
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  // Sixteen threads, two on each member, each reading its member in pieces from the end back,
  // so that the kernel's read-ahead does not put the pieces in order for them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 16; ++t)
    readers.emplace_back([&, t] {
      const Member &member = members[static_cast<std::size_t>(t % 8)];
      const int fd = open((box.Work() / "mnt" / member.name).c_str(), O_RDONLY);
      if (fd < 0) {
        ++wrong;
        return;
      }
      constexpr std::size_t kPiece = 100000;
      std::string got(kPiece, '\0');
      for (std::size_t at = member.data.size() / kPiece * kPiece;; at -= kPiece) {
        const std::size_t want = std::min(kPiece, member.data.size() - at);
        if (pread(fd, got.data(), want, static_cast<off_t>(at)) != static_cast<ssize_t>(want) ||
            got.compare(0, want, member.data, at, want) != 0)
          ++wrong;
        if (at == 0)
          break;
      }
      close(fd);
    });
  for (std::thread &reader : readers)
    reader.join();
  EXPECT_EQ(wrong, 0);
}

TEST(PackMount, AReplacedArchiveIsServedAsItWasWhenMounted) {
  REQUIRE_FUSE();
  MountBox box;
  const std::string before = RandomBytes(100000, 20);
  box.Put("a.dat", Archive({{"keep.bin", before}, {"gone.txt", "to be deleted"}}));
  box.Put("new/added.txt", "new member");
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  // update and delete write a new archive and rename it over the one mounted.
  ASSERT_EQ(Pack(box, {"update", "a.dat", "-C", "new", "added.txt"}).exitCode, 0);
  ASSERT_EQ(Pack(box, {"delete", "a.dat", "gone.txt"}).exitCode, 0);
  ASSERT_EQ(Pack(box, {"list", "a.dat"}).out, "    100000           35 keep.bin\n"
                                              "        10       100035 added.txt\n"
                                              "2 members, 100010 bytes\n");
  EXPECT_EQ(ReadWhole(box.Work() / "mnt/keep.bin"), before);
  EXPECT_EQ(ReadWhole(box.Work() / "mnt/gone.txt"), "to be deleted");
  EXPECT_FALSE(fs::exists(box.Work() / "mnt/added.txt"));
  // A new mount shows the new archive.
  ASSERT_EQ(box.Mount("a.dat", "mnt2").exitCode, 0);
  EXPECT_EQ(ReadWhole(box.Work() / "mnt2/added.txt"), "new member");
  EXPECT_FALSE(fs::exists(box.Work() / "mnt2/gone.txt"));
}

TEST(PackMount, ACutArchiveIsRefusedAndOneCutWhileMountedGivesIOErrors) {
  REQUIRE_FUSE();
  MountBox box;
  const std::string first = RandomBytes(300000, 30), second = RandomBytes(300000, 31);
  const std::string archive = Archive({{"first.bin", first}, {"second.bin", second}});
  box.Put("cut.dat", archive.substr(0, archive.size() - 1000));
  const Result refused = box.Mount("cut.dat", "mnt");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "kel_pack: cut.dat: the data of member \"second.bin\" (300000 bytes at "
                         "offset 300037) runs past the end of the file (599037 bytes)\n");
  EXPECT_FALSE(MountLine(box.Work() / "mnt"));

  // Cut in place while mounted: what is gone is an I/O error, never other bytes.
  box.Put("a.dat", archive);
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  ASSERT_EQ(truncate((box.Work() / "a.dat").c_str(), static_cast<off_t>(archive.size() - 150000)),
            0);
  EXPECT_EQ(ReadWhole(box.Work() / "mnt/first.bin"), first);
  const int fd = open((box.Work() / "mnt/second.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string got;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<std::size_t>(n));
  const int error = errno;
  close(fd);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, EIO);
  EXPECT_LT(got.size(), second.size());
  EXPECT_EQ(got, second.substr(0, got.size()));
  // A damaged archive is refused with the reader's message.
  box.Put("bad.dat", "VXBG" + Le32(0x80000000));
  const Result damaged = box.Mount("bad.dat", "mnt3");
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(damaged.err, "kel_pack: bad.dat: the directory length is negative (-2147483648)\n");
}

// ---- unmounting ------------------------------------------------------------------------------

TEST(PackMount, UnmountWaitsForAnOpenFileAndALazyOneLetsItBeRead) {
  REQUIRE_FUSE();
  MountBox box;
  const std::string data = RandomBytes(1 << 20, 40);
  box.Put("a.dat", Archive({{"f.bin", data}}));
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  const fs::path mnt = box.Work() / "mnt";
  int fd = open((mnt / "f.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Busy while the file is open: refused, and the mount goes on serving.
  const Result busy = Pack(box, {"unmount", "mnt"});
  EXPECT_EQ(busy.exitCode, 1);
  EXPECT_NE(busy.err.find("Device or resource busy"), std::string::npos) << busy.err;
  EXPECT_TRUE(MountLine(mnt));
  std::string got(data.size(), '\0');
  EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(got, data);
  close(fd);
  const Result done = Pack(box, {"unmount", "mnt"});
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_FALSE(MountLine(mnt));
  const Result again = Pack(box, {"unmount", "mnt"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "kel_pack: mnt: no archive is mounted here\n");
  EXPECT_TRUE(WaitFor([&] { return ServersOf(box.Root()).empty(); }));

  // Lazily: the folder goes at once; the open file is read to its end, then the server ends.
  ASSERT_EQ(box.Mount("a.dat", "mnt").exitCode, 0);
  fd = open((mnt / "f.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(Shell("fusermount3 -uz " + Quoted(mnt)), 0);
  EXPECT_FALSE(MountLine(mnt));
  got.assign(data.size(), '\0');
  EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(data.size()));
  EXPECT_EQ(got, data);
  EXPECT_FALSE(ServersOf(box.Root()).empty());
  close(fd);
  EXPECT_TRUE(WaitFor([&] { return ServersOf(box.Root()).empty(); }));
}

TEST(PackMount, AnInterruptUnmountsAForegroundMount) {
  REQUIRE_FUSE();
  // libfuse ends its serving threads by cancelling them, which qemu-user does not always carry
  // out: the 32-bit server was seen to hang there, unmounted, with every thread waiting.
  SKIP_UNDER_EMULATOR("the emulator may not end libfuse's threads after the signal");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    MountBox box;
    box.Put("a.dat", Archive({{"f.txt", "foreground"}}));
    fs::create_directories(box.Work() / "mnt");
    box.Forget("mnt");
    RunOptions options;
    // As from an interactive shell: the signals have their default actions.
    options.beforeExec = [] {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
    };
    const pid_t child = Start(box, kPack, {"mount", "-f", "a.dat", "mnt"}, options);
    ASSERT_TRUE(WaitFor([&] { return MountLine(box.Work() / "mnt").has_value(); }))
        << ReadFile(box.Capture() / "stderr");
    EXPECT_EQ(ReadWhole(box.Work() / "mnt/f.txt"), "foreground");
    kill(child, signal);
    const Result result = Wait(box, child);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(MountLine(box.Work() / "mnt"));
  }
}

TEST(PackMount, FuseSaysWhatIsWrongWithTheMountPointOrTheOptions) {
  REQUIRE_FUSE();
  MountBox box;
  box.Put("a.dat", Archive({{"f.txt", "x"}}));
  const Result missing = Pack(box, {"mount", "a.dat", "nowhere"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "fuse: failed to access mountpoint nowhere: No such file or directory\n");
  fs::create_directories(box.Work() / "mnt");
  const Result unknown = Pack(box, {"mount", "-o", "no_such_option", "a.dat", "mnt"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_EQ(unknown.err, "fuse: unknown option(s): `-o no_such_option'\n");
  EXPECT_FALSE(MountLine(box.Work() / "mnt"));
  // FUSE's own options pass: allow_other, as root may give it.
  if (geteuid() == 0) {
    ASSERT_EQ(box.Mount("a.dat", "mnt", {"-o", "allow_other"}).exitCode, 0);
    const auto line = MountLine(box.Work() / "mnt");
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("allow_other"), std::string::npos) << *line;
  }
}

TEST(PackMount, UsageAndWhereItIsNotAvailable) {
  Sandbox box;
  box.Put("a.dat", Archive({{"f.txt", "x"}}));
  const Result noDirectory = Pack(box, {"mount", "a.dat"});
  EXPECT_EQ(noDirectory.exitCode, 64);
  EXPECT_ERR(noDirectory, "kel_pack: mount needs an ARCHIVE and a DIR; usage: kel_pack mount "
                          "[OPTION]... ARCHIVE DIR (see --help)\n");
  const Result standardInput = Pack(box, {"mount", "-", "mnt"});
  EXPECT_EQ(standardInput.exitCode, 64);
  const Result typo = Pack(box, {"umount", "mnt"});
  EXPECT_EQ(typo.exitCode, 64);
  EXPECT_ERR(typo, "kel_pack: unknown command 'umount' (did you mean unmount?); usage: kel_pack "
                   "create|list|extract|check|update|delete|diff|mount|unmount ... (see --help)\n");
  if (!kWindows)
    return;
  fs::create_directories(box.Work() / "mnt");
  const Result mount = Pack(box, {"mount", "a.dat", "mnt"});
  EXPECT_EQ(mount.exitCode, 1);
  EXPECT_ERR(mount, "kel_pack: mount is not available on Windows\n");
  const Result unmount = Pack(box, {"unmount", "mnt"});
  EXPECT_EQ(unmount.exitCode, 1);
  EXPECT_ERR(unmount, "kel_pack: unmount is not available on Windows\n");
}

} // namespace
} // namespace kel::test
