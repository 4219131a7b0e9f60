// kel_pack run as a user runs it, in a fresh directory: the archives it creates are listed by it
// and extracted by kel_unpack, and its refusals and failures leave an earlier archive as it was.
// The planning rules (stored names, the directory limit, the progress text) are tested directly.
// (pack_harness.h says which programs run, and how.)
#include "archive_builder.h"
#include "format/printable.h"
#include "long_paths.h"
#include "pack/files.h"
#include "pack/patterns.h"
#include "pack/progress.h"
#include "pack/walk.h"
#include "pack_harness.h"
#include "sandbox.h"
#include "unpack_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pty.h>
#include <random>
#include <set>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kel::test {
namespace {

using pack::Member;
using pack::PackError;

// Waits until kel_pack has opened its pending file in the work directory, which it does just
// before copying. The file may have no name (Linux, O_TMPFILE: "#<inode> (deleted)") or a
// ".kel_pack-" name, so the process's open files tell, not the directory.
bool AwaitPendingFile(const Sandbox &box, pid_t child) {
  const fs::path descriptors = "/proc/" + std::to_string(child) + "/fd";
  const std::string directory = box.Work().string() + "/";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ignored;
    for (const auto &entry : fs::directory_iterator(descriptors, ignored)) {
      std::string target = fs::read_symlink(entry.path(), ignored).string();
      if (target.rfind(directory, 0) != 0)
        continue;
      std::string name = target.substr(directory.size());
      if (name.rfind('#', 0) == 0 || name.rfind(".kel_pack-", 0) == 0)
        return true;
    }
  }
  return false;
}

// The names in the work directory that are pending files.
std::vector<std::string> PendingNames(const Sandbox &box) {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(box.Work()))
    if (entry.path().filename().string().rfind(".kel_pack-", 0) == 0)
      names.push_back(entry.path().filename().string());
  return names;
}

// In the child: an open with O_TMPFILE fails with EOPNOTSUPP, as on a file system without
// unnamed files, so kel_pack takes its named pending file instead.
void RefuseUnnamedFiles() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      // The flags, whose low 32 bits come first on a little-endian machine.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(125);
}

// The two ways kel_pack keeps its pending file: unnamed, and named where there are no unnamed
// files. `named` tells which a test case runs.
struct PendingMode {
  const char *what;
  bool named;
};
constexpr PendingMode kPendingModes[] = {{"unnamed pending file", false},
                                         {"named pending file", true}};

RunOptions InMode(const PendingMode &mode) {
  RunOptions options;
  if (mode.named)
    options.beforeExec = RefuseUnnamedFiles;
  return options;
}

// The archive that a test expects a failed create to leave as it was.
std::string EarlierArchive() {
  return Archive({{"earlier", "the earlier archive"}});
}

// ---- Expected output -------------------------------------------------------------------------

std::multiset<std::string> SortedLines(const std::string &text) {
  std::multiset<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.insert(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

void ExpectSuccess(const Result &result, const std::string &out) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.exitCode, 0);
  if (kRunner.empty()) {
    EXPECT_EQ(result.err, "");
  }
}

// A failure: the exit status, `out` on standard output, and one line on standard error.
void ExpectFailure(const Result &result, int exitCode, const std::string &message,
                   const std::string &out = "") {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.exitCode, exitCode);
  if (kRunner.empty()) {
    EXPECT_EQ(result.err, "kel_pack: " + message + "\n");
  }
}

// One line of `list`.
std::string ListLine(std::uint64_t size, std::uint64_t offset, const std::string &name) {
  char numbers[48];
  std::snprintf(numbers, sizeof numbers, "%10llu %12llu ", static_cast<unsigned long long>(size),
                static_cast<unsigned long long>(offset));
  return numbers + name + "\n";
}

// The whole listing of a sound archive of `members`.
std::string Listing(const std::vector<test::Member> &members) {
  std::uint64_t offset = 8;
  for (const test::Member &m : members)
    offset += m.name.size() + 5;
  std::string text;
  std::uint64_t total = 0;
  for (const test::Member &m : members) {
    text += ListLine(m.data.size(), offset, m.name);
    offset += m.data.size();
    total += m.data.size();
  }
  return text + std::to_string(members.size()) +
         (members.size() == 1 ? " member, " : " members, ") + std::to_string(total) +
         (total == 1 ? " byte\n" : " bytes\n");
}

// kel_unpack's output for extracting every member of `archive`.
std::string Extracted(const std::string &archive, const std::vector<test::Member> &members) {
  std::string text = Banner() + Title(archive);
  for (const test::Member &m : members)
    text += Ok(m.name);
  return text + "\r\n";
}

// ---- Stored names, limits and progress text --------------------------------------------------

TEST(PackNames, StoresThePathAsGivenWithSlashesBetweenItsParts) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"f", "f"},
      {"./f", "f"},
      {"././f", "f"},
      {"d/", "d"},
      {"d//e/./f", "d/e/f"},
      {".", ""},
      {"with space/100% sure.txt", "with space/100% sure.txt"},
      {"...", "..."}, // only ".." itself is the parent
      {"a..b/..c", "a..b/..c"},
      // An absolute path loses its root, as many separators as it has.
      {"/abs/f", "abs/f"},
      {"//f", "f"},
      {"/", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pack::StoredName(c.path), c.name) << c.path;

  struct Refusal {
    std::string path;
    std::string message;
  } refusals[] = {
      {"/../f", "/../f: a path with a \"..\" component cannot be stored"},
      {"..", "..: a path with a \"..\" component cannot be stored"},
      {"../f", "../f: a path with a \"..\" component cannot be stored"},
      {"d/../f", "d/../f: a path with a \"..\" component cannot be stored"},
      {"d/..", "d/..: a path with a \"..\" component cannot be stored"},
  };
  for (const Refusal &r : refusals) {
    try {
      pack::StoredName(r.path);
      ADD_FAILURE() << r.path << " was accepted";
    } catch (const PackError &error) {
      EXPECT_EQ(error.what(), r.message);
    }
  }
}

TEST(PackLimits, TheDirectoryMustFitItsSignedField) {
  EXPECT_EQ(pack::kMaxFieldValue, 2147483647u);
  // Each entry takes its name, the NUL and four bytes of size: 8 + 7 = 15 bytes here.
  std::vector<Member> members = {{"x", "abc", 1}, {"y", "de", 2}};
  EXPECT_FALSE(pack::DirectoryTooLong(members, "a.dat", 15));
  const std::optional<pack::Diagnostic> error = pack::DirectoryTooLong(members, "a.dat", 14);
  ASSERT_TRUE(error) << "a directory of 15 bytes passed a limit of 14";
  EXPECT_EQ(error->Text(), "a.dat: the directory of 2 names would take 15 bytes; at most 14 fit");
}

// What `report` wrote on standard error, which goes to a file meanwhile.
std::string StandardErrorOf(const std::function<void()> &report) {
  std::fflush(stderr);
  std::FILE *capture = std::tmpfile();
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  report();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(capture);
  std::string text;
  char block[256];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, capture)) > 0;)
    text.append(block, got);
  std::fclose(capture);
  return text;
}

TEST(PackDiagnostics, EachKindIsOneLineAndOnlyErrorsCount) {
  using Kind = pack::DiagnosticKind;
  struct Case {
    pack::Diagnostic diagnostic;
    std::string line;
    std::size_t errors;
  };
  const Case cases[] = {
      {{Kind::Error, "a.dat", "no member matches x"}, "kel_pack: a.dat: no member matches x\n", 1},
      {{Kind::Error, std::nullopt, "cannot write to standard output"},
       "kel_pack: cannot write to standard output\n",
       1},
      {{Kind::Warning, "a.dat", "\"CON\": refused on Windows"},
       "kel_pack: warning: a.dat: \"CON\": refused on Windows\n",
       0},
      {{Kind::Note, "fifo", "not stored: a FIFO"}, "kel_pack: fifo: not stored: a FIFO\n", 0},
      {{Kind::Note, std::nullopt, "leading '/' removed from member names"},
       "kel_pack: leading '/' removed from member names\n",
       0},
      {{Kind::Summary, "a.dat", "2 members, 3 bytes"}, "kel_pack: a.dat: 2 members, 3 bytes\n", 0},
  };
  for (const Case &c : cases) {
    pack::Diagnostics sink;
    EXPECT_EQ(StandardErrorOf([&] { sink.Report(c.diagnostic); }), c.line);
    EXPECT_EQ(sink.Errors(), c.errors) << c.line;
  }
}

TEST(PackDiagnostics, HeldErrorsComeAfterWhatWasReportedMeanwhileAndOnce) {
  pack::Diagnostics sink;
  const std::string written = StandardErrorOf([&] {
    sink.Hold(pack::ErrorAt("missing", "no such file or directory"));
    sink.Hold(PackError("a.dat", "is a directory"));
    sink.Report(pack::Note("leading '/' removed from member names"));
    EXPECT_EQ(sink.Errors(), 0u);
    sink.ReportHeld();
    sink.ReportHeld();
  });
  EXPECT_EQ(written, "kel_pack: leading '/' removed from member names\n"
                     "kel_pack: missing: no such file or directory\n"
                     "kel_pack: a.dat: is a directory\n");
  EXPECT_EQ(sink.Errors(), 2u);
}

TEST(PackProgress, TextGivesBytesAndMembersOfTheTotal) {
  struct Case {
    std::uint64_t bytesDone, bytesTotal;
    std::size_t membersDone, membersTotal;
    const char *text;
  } cases[] = {
      {0, 0, 0, 0, "0 bytes of 0 bytes, 0 of 0 members"},
      {1, 1023, 0, 1, "1 byte of 1023 bytes, 0 of 1 member"},
      {1536, std::uint64_t{1} << 30, 2, 3, "1.5 KiB of 1.0 GiB, 2 of 3 members"},
      {(std::uint64_t{1} << 20) * 999, std::uint64_t{5} << 40, 19999, 20000,
       "999.0 MiB of 5.0 TiB, 19999 of 20000 members"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pack::ProgressText(c.bytesDone, c.bytesTotal, c.membersDone, c.membersTotal), c.text);
}

// ---- Round trips -----------------------------------------------------------------------------

// The members of the test tree, in the order a walk of "tree" stores them.
std::vector<test::Member> TreeMembers() {
  std::vector<test::Member> members = {
      {"tree/" + std::string(64, 'a'), "name of 69 bytes"},
      {"tree/" + std::string(65, 'b'), "name of 70 bytes"},
      {"tree/" + std::string(66, 'c'), "name of 71 bytes"},
      {"tree/%s%n.txt", "not a format"},
      {"tree/edge/61439", RandomBytes(61439, 1)}, // the largest member gathered in the buffer
      {"tree/edge/61440", RandomBytes(61440, 2)}, // the smallest copied on its own
      {"tree/empty", ""},
      {"tree/nested/deeper/deepest/big.bin", RandomBytes(1000003, 3)},
      {"tree/with space/100% sure.txt", "percent"},
  };
  // Small members that fill the buffer several times. (The name is built from a std::string:
  // GCC 12 gives a false -Wrestrict for a literal plus a temporary string on 32-bit targets.)
  for (int i = 0; i < 30; ++i)
    members.push_back(
        {std::string("tree/z/small") + std::to_string(10 + i), RandomBytes(4999, 10 + i)});
  std::sort(members.begin(), members.end(),
            [](const test::Member &a, const test::Member &b) { return a.name < b.name; });
  return members;
}

const test::Member &Named(const std::vector<test::Member> &members, const std::string &name) {
  return *std::find_if(members.begin(), members.end(),
                       [&](const test::Member &m) { return m.name == name; });
}

TEST(PackRoundTrip, KelUnpackRestoresEveryFileAndReportsOk) {
  const std::vector<test::Member> tree = TreeMembers();
  ASSERT_EQ(tree.front().name, "tree/%s%n.txt"); // '%' sorts before letters
  std::vector<test::Member> nested;
  for (const test::Member &m : tree)
    if (m.name.rfind("tree/nested/", 0) == 0 || m.name.rfind("tree/z/", 0) == 0)
      nested.push_back(m);
  struct Case {
    const char *what;
    std::vector<std::string> paths;
    std::vector<test::Member> stored;
  } cases[] = {
      {"a walked directory", {"tree"}, tree},
      {"the same, spelled with dots and slashes", {"./tree/."}, tree},
      {"files one by one, in command-line order",
       {"tree/with space/100% sure.txt", "./tree/empty", "tree//edge/./61440"},
       {Named(tree, "tree/with space/100% sure.txt"), Named(tree, "tree/empty"),
        Named(tree, "tree/edge/61440")}},
      {"directories one after the other, each walked in order", {"tree/nested/", "tree/z"}, nested},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    for (const test::Member &m : tree)
      box.Put(m.name, m.data);
    fs::create_directories(box.Work() / "tree" / "nothing" / "inside"); // stores nothing
    std::vector<std::string> args = {"create", "a.dat"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    ExpectSuccess(Pack(box, args), "");
    EXPECT_EQ(box.Get("a.dat"), Archive(c.stored));
    ExpectSuccess(Pack(box, {"list", "a.dat"}), Listing(c.stored));

    // kel_unpack creates no directories: they are made first, as its users make them.
    fs::create_directory(box.Work() / "out");
    for (const test::Member &m : c.stored)
      fs::create_directories((box.Work() / "out" / m.name).parent_path());
    fs::rename(box.Work() / "a.dat", box.Work() / "out" / "a.dat");
    RunOptions inOut;
    inOut.directory = "out";
    ExpectSuccess(Wait(box, Start(box, kUnpack, {"a.dat"}, inOut)), Extracted("a.dat", c.stored));
    for (const test::Member &m : c.stored)
      EXPECT_EQ(box.Get("out/" + m.name), m.data) << m.name;
  }
}

TEST(PackWalk, StoresFilesInByteOrderOfTheirNamesAndLeavesOutTheArchive) {
  // A name made on Linux in UTF-8 reaches a Windows program in its ANSI code page.
  const std::string accented = "d/\xC3\xA9";
  const std::string accentedStored = kWindows ? "d/\xE9" : accented;
  Sandbox box;
  for (std::string name : {"d/B", "d/_", "d/a.txt", "d/a-", "d/sub/b", "d/a/inner"})
    box.Put(name, name + " bytes");
  box.Put(accented, "accented bytes");
  box.Put("d/a.dat", Archive({{"earlier", "the earlier archive, inside the walked directory"}}));
  fs::create_directories(box.Work() / "d" / "empty" / "inside"); // stores nothing
  // Byte order of whole names: '-' < '.' < '/' < 'B' < '_' < 'a', and bytes from 0x80 last.
  std::vector<test::Member> expected;
  for (std::string name : {"d/B", "d/_", "d/a-", "d/a.txt", "d/a/inner", "d/sub/b"})
    expected.push_back({name, name + " bytes"});
  expected.push_back({accentedStored, "accented bytes"});
  ExpectSuccess(Pack(box, {"create", "d/a.dat", "d"}), "");
  EXPECT_EQ(box.Get("d/a.dat"), Archive(expected));
}

TEST(PackWalk, LeavesOutTheFileBeingWritten) {
  // The new archive and its pending file lie in the walked directory; neither is stored.
  Sandbox box;
  box.Put("one", "1");
  box.Put("sub/two", "22");
  ExpectSuccess(Pack(box, {"create", "new.dat", "."}), "");
  EXPECT_EQ(box.Get("new.dat"), Archive({{"one", "1"}, {"sub/two", "22"}}));
  EXPECT_EQ(box.Tree(), (std::set<std::string>{"new.dat", "one", "sub", "sub/two"}));
}

TEST(PackWalk, FollowsLinksToFilesButNotToDirectories) {
  SKIP_ON_WINDOWS("symbolic links are a POSIX fixture");
  Sandbox box;
  box.Put("outside/secret.txt", "reached through a link");
  box.Put("d/real/f", "f");
  box.Link("../outside/secret.txt", "d/file-link");
  box.Link("../outside", "d/dir-link"); // not walked: no d/dir-link/secret.txt
  box.Link("d", "named-link");          // a link the user names is walked
  Result result = Pack(box, {"create", "a.dat", "d", "named-link"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err,
            "kel_pack: d/dir-link: not followed: a link to a directory (-L follows it)\n"
            "kel_pack: named-link/dir-link: not followed: a link to a directory (-L follows it)\n");
  EXPECT_EQ(box.Get("a.dat"), Archive({{"d/file-link", "reached through a link"},
                                       {"d/real/f", "f"},
                                       {"named-link/file-link", "reached through a link"},
                                       {"named-link/real/f", "f"}}));
}

// A link in the walked tree to the archive about to be written is the archive: left out like it,
// not refused as a link that leads nowhere.
TEST(PackWalk, ALinkToTheArchiveToBeIsLeftOut) {
  SKIP_ON_WINDOWS("symbolic links are a POSIX fixture");
  for (const char *target : {"../a.dat", "../d/../a.dat"}) {
    SCOPED_TRACE(target);
    Sandbox box;
    box.Put("d/f", "f");
    box.Link(target, "d/l");
    ExpectSuccess(Pack(box, {"create", "a.dat", "d"}), "");
    EXPECT_EQ(box.Get("a.dat"), Archive({{"d/f", "f"}}));
  }
}

// A directory that is swapped for a link to one outside the tree while the walk runs is never
// walked through the link: each directory is opened beneath its parent without following one.
TEST(PackWalk, ADirectorySwappedForALinkIsNotFollowed) {
  SKIP_ON_WINDOWS("symbolic links and renameat2 are POSIX fixtures");
  Sandbox box;
  box.Put("outside/secret", "outside the tree");
  box.Put("d/sub/inside", "inside");
  box.Link("../outside", "d/lnk");
  std::atomic<bool> stop = false;
  const fs::path sub = box.Work() / "d/sub";
  const fs::path lnk = box.Work() / "d/lnk";
  std::thread swapper([&] {
    while (!stop)
      syscall(SYS_renameat2, AT_FDCWD, sub.c_str(), AT_FDCWD, lnk.c_str(), 2 /* RENAME_EXCHANGE */);
  });
  int written = 0;
  for (int run = 0; run < 100; ++run) {
    Result result = Pack(box, {"create", "--force", "a.dat", "d"});
    if (result.exitCode != 0)
      continue; // "changed while it was read" is a fair answer to a tree that moves
    ++written;
    const std::string archive = box.Get("a.dat");
    EXPECT_EQ(archive.find("secret"), std::string::npos) << "run " << run;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(written, 0);
}

// A socket file at `path`, as a server leaves one: bound, and the file stays when it is closed.
void MakeSocket(const fs::path &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.string().size(), sizeof address.sun_path) << path;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0)
      << std::strerror(errno);
  close(fd);
}

// What cannot be stored, or is not followed, is left out with one note each; the archive holds
// the rest and the run succeeds, for create and update alike.
TEST(PackWalk, SpecialFilesAndLinksToDirectoriesAreLeftOutWithANote) {
  SKIP_ON_WINDOWS("FIFOs, sockets and symbolic links are POSIX fixtures");
  struct Case {
    const char *what;
    std::function<void(Sandbox &)> setup;
    std::vector<std::string> args;
    std::vector<test::Member> stored;
    std::string notes;
  } cases[] = {
      {"a FIFO",
       [](Sandbox &box) { ASSERT_EQ(mkfifo((box.Work() / "d/p").c_str(), 0644), 0); },
       {"create", "a.dat", "d"},
       {{"d/f", "f"}},
       "kel_pack: d/p: not stored: a FIFO\n"},
      {"a FIFO named as a PATH",
       [](Sandbox &box) { ASSERT_EQ(mkfifo((box.Work() / "p").c_str(), 0644), 0); },
       {"create", "a.dat", "p", "d/f"},
       {{"d/f", "f"}},
       "kel_pack: p: not stored: a FIFO\n"},
      {"a socket",
       [](Sandbox &box) { MakeSocket(box.Work() / "d/s"); },
       {"create", "a.dat", "d"},
       {{"d/f", "f"}},
       "kel_pack: d/s: not stored: a socket\n"},
      {"a device, through a link",
       [](Sandbox &box) { box.Link("/dev/null", "d/null"); },
       {"create", "a.dat", "d"},
       {{"d/f", "f"}},
       "kel_pack: d/null: not stored: a device\n"},
      {"a link that leads nowhere",
       [](Sandbox &box) { box.Link("nowhere", "d/dangling"); },
       {"create", "a.dat", "d"},
       {{"d/f", "f"}},
       "kel_pack: d/dangling: not stored: a symbolic link that leads nowhere\n"},
      {"a link to a directory",
       [](Sandbox &box) { box.Link("../outside", "d/l"); },
       {"create", "a.dat", "d"},
       {{"d/f", "f"}},
       "kel_pack: d/l: not followed: a link to a directory (-L follows it)\n"},
      {"a link to a directory with -L",
       [](Sandbox &box) { box.Link("../outside", "d/l"); },
       {"create", "-L", "a.dat", "d"},
       {{"d/f", "f"}, {"d/l/o", "o"}},
       ""},
      {"a link to a directory with --dereference, update",
       [](Sandbox &box) { box.Link("../outside", "d/l"); },
       {"update", "--dereference", "a.dat", "d"},
       {{"d/f", "f"}, {"d/l/o", "o"}},
       ""},
      {"with -L, links to the directories that hold them",
       [](Sandbox &box) {
         box.Link(".", "d/self");
         box.Link("..", "d/sub/up");
         box.Link("../../outside", "d/sub/out");
         box.Link("../d", "outside/back"); // d again, through outside: a loop one step longer
       },
       {"create", "-L", "a.dat", "d"},
       {{"d/f", "f"}, {"d/sub/out/o", "o"}},
       "kel_pack: d/self: not followed: a link to a directory that holds it\n"
       "kel_pack: d/sub/out/back: not followed: a link to a directory that holds it\n"
       "kel_pack: d/sub/up: not followed: a link to a directory that holds it\n"},
      {"all of them, in the order of their names",
       [](Sandbox &box) {
         ASSERT_EQ(mkfifo((box.Work() / "d/c-fifo").c_str(), 0644), 0);
         MakeSocket(box.Work() / "d/b-socket");
         box.Link("../outside", "d/a-link");
         box.Link("nowhere", "d/sub/dangling");
       },
       {"create", "a.dat", "d"},
       {{"d/f", "f"}},
       "kel_pack: d/a-link: not followed: a link to a directory (-L follows it)\n"
       "kel_pack: d/b-socket: not stored: a socket\n"
       "kel_pack: d/c-fifo: not stored: a FIFO\n"
       "kel_pack: d/sub/dangling: not stored: a symbolic link that leads nowhere\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("d/f", "f");
    box.Put("outside/o", "o");
    c.setup(box);
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.notes);
    ExpectSuccess(Pack(box, {"list", "a.dat"}), Listing(c.stored));
  }
}

// ---- list ------------------------------------------------------------------------------------

TEST(PackList, ShowsSizeOffsetAndNameOfEachMember) {
  Sandbox box;
  box.Put("a.dat", Archive({{"a.txt", "hello"}, {"b", ""}, {"sub\\c.bin", "xyz"}}));
  box.Put("none.dat", Archive(""));
  box.Put("trailing.dat", Archive({{"x", "1"}}) + "bytes after the data are never read");
  box.Put("odd names.dat", Archive({{"esc\x1b[31mred", "!"}, {"", "?"}, {"tab\there", ""}}));
  ExpectSuccess(Pack(box, {"list", "a.dat"}), "         5           38 a.txt\n"
                                              "         0           43 b\n"
                                              "         3           43 sub\\\\c.bin\n"
                                              "3 members, 8 bytes\n");
  ExpectSuccess(Pack(box, {"list", "none.dat"}), "0 members, 0 bytes\n");
  ExpectSuccess(Pack(box, {"list", "trailing.dat"}), "         1           14 x\n"
                                                     "1 member, 1 byte\n");
  // Control bytes could steer the terminal; they are shown escaped.
  ExpectSuccess(Pack(box, {"list", "odd names.dat"}), "         1           42 esc\\x1B[31mred\n"
                                                      "         1           43 \n"
                                                      "         0           44 tab\\x09here\n"
                                                      "3 members, 2 bytes\n");
}

TEST(PackList, ListsADamagedArchiveUpToTheDamageAndNamesIt) {
  struct Case {
    const char *what;
    std::string archive;
    std::string out;
    std::string damage;
  } cases[] = {
      {"empty file", "", "", "not a VXBG archive: 0 bytes are too few for its header"},
      {"short header", "VXBG\x01", "", "not a VXBG archive: 5 bytes are too few for its header"},
      {"wrong magic", "VXBH" + Le32(0), "", "not a VXBG archive: it does not begin with \"VXBG\""},
      {"negative directory", "VXBG" + Le32(0xFFFFFFF0) + Entry("a", 0), "",
       "the directory length is negative (-16)"},
      {"directory beyond the file", "VXBG" + Le32(100) + Entry("a", 0), "",
       "the directory of 100 bytes runs past the end of the file (14 bytes)"},
      {"name without NUL", Archive(Entry("ok", 1) + "broken", "K"), ListLine(1, 21, "ok"),
       "the directory entry at offset 15 does not end within the directory"},
      {"size cut short", Archive(Entry("ok", 1) + std::string("cut\0\1\0", 6), "K"),
       ListLine(1, 21, "ok"), "the directory entry at offset 15 does not end within the directory"},
      {"negative size", Archive(Entry("ok", 1) + Entry("neg", -1) + Entry("after", 0), "K"),
       ListLine(1, 33, "ok"), "member \"neg\" has a negative size (-1)"},
      {"data beyond the file", Archive(Entry("ok", 1) + Entry("cut\n", 10), "K123"),
       ListLine(1, 24, "ok"),
       "the data of member \"cut\\x0A\" (10 bytes at offset 25) runs past the end of the file "
       "(28 bytes)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    ExpectFailure(Pack(box, {"list", "a.dat"}), 1, "a.dat: " + c.damage, c.out);
  }
}

// A file's directory is read a window at a time: entries that straddle the window's edge, a name
// longer than the window, and damage far into the directory are found as in one piece.
TEST(PackList, ADirectoryLargerThanItsReadingWindowListsWhole) {
  std::vector<test::Member> members;
  std::string directory;
  for (int i = 0; i < 6000; ++i) {
    members.push_back(
        {"d/" + std::string(static_cast<std::size_t>(i % 97), 'n') + std::to_string(i),
         i % 5 == 0 ? std::string(static_cast<std::size_t>(i % 7), 'x') : ""});
    if (i == 3000)
      members.push_back({std::string(200000, 'L'), "long"});
  }
  std::string data;
  for (const test::Member &m : members) {
    directory += Entry(m.name, static_cast<std::int32_t>(m.data.size()));
    data += m.data;
  }
  Sandbox box;
  box.Put("a.dat", Archive(members));
  ExpectSuccess(Pack(box, {"list", "a.dat"}), Listing(members));

  // The same entries and one whose name never ends: every member is listed, then the damage.
  box.Put("cut.dat", Archive(directory + "broken", data));
  std::string shifted; // each offset moves on by the six bytes of "broken"
  std::uint64_t offset = 8 + directory.size() + 6;
  for (const test::Member &m : members) {
    shifted += ListLine(m.data.size(), offset, m.name);
    offset += m.data.size();
  }
  ExpectFailure(Pack(box, {"list", "cut.dat"}), 1,
                "cut.dat: the directory entry at offset " + std::to_string(8 + directory.size()) +
                    " does not end within the directory",
                shifted);
}

TEST(PackList, ADamagedOrMissingArchiveIsOneLineOnStandardError) {
  Sandbox box;
  box.Put("good.dat", Archive({{"g", "1"}}));
  box.Put("bad.dat", "VXBH" + Le32(0));
  fs::create_directory(box.Work() / "dir.dat");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"list", "bad.dat"},
       "",
       "kel_pack: bad.dat: not a VXBG archive: it does not begin with \"VXBG\"\n"},
      {{"list", "missing.dat"},
       "",
       "kel_pack: missing.dat: cannot open: No such file or directory\n"},
      {{"list", "dir.dat"}, "", "kel_pack: dir.dat: cannot read: Is a directory\n"},
      // One archive: what follows it are PATTERNs, not more archives.
      {{"list", "good.dat", "bad.dat"},
       "0 members, 0 bytes\n",
       "kel_pack: good.dat: no member matches bad.dat\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[1]);
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, 1);
    if (kRunner.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
  }
}

TEST(PackList, ShowsNamesSoThatTwoNeverLookAlike) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"back\\slash", "back\\\\slash"},
      {"\\x41", "\\\\x41"}, // not the same as "A"
      {"A", "A"},
      {"nel\xC2\x85utf8", "nel\\xC2\\x85utf8"}, // U+0085 in UTF-8
      {"raw\x85"
       "byte",
       "raw\\x85byte"},                                         // 0x85 alone
      {"caf\xC3\xA9 \xE2\x80\xA6", "caf\xC3\xA9 \xE2\x80\xA6"}, // other UTF-8 stays
      {"latin1 caf\xE9", "latin1 caf\xE9"},                     // so does a byte from 0xA0 up
      {"esc\x1B\x7F", "esc\\x1B\\x7F"},
  };
  std::vector<test::Member> members;
  for (const Case &c : cases)
    members.push_back({c.name, "."});
  std::uint64_t offset = 8;
  for (const Case &c : cases)
    offset += c.name.size() + 5;
  std::string expected;
  for (const Case &c : cases)
    expected += ListLine(1, offset++, c.shown);
  expected += std::to_string(std::size(cases)) + " members, " + std::to_string(std::size(cases)) +
              " bytes\n";
  Sandbox box;
  box.Put("a.dat", Archive(members));
  // On Windows the names are taken as the ANSI code page's unless told otherwise; taken as UTF-8,
  // those that are show as they are stored, and the others as their bytes, as here.
  ExpectSuccess(Pack(box, kWindows ? std::vector<std::string>{"list", "--charset", "UTF-8", "a.dat"}
                                   : std::vector<std::string>{"list", "a.dat"}),
                expected);

  // Messages show names the same way: here the damage, and the archive's own name.
  box.Put("bad\x1B]0;title\x07.dat", Archive(Entry("nel\xC2\x85", 5)));
  ExpectFailure(Pack(box, {"list", "bad\x1B]0;title\x07.dat"}), 1,
                "bad\\x1B]0;title\\x07.dat: the data of member \"nel\\xC2\\x85\" (5 bytes at "
                "offset 18) runs past the end of the file (18 bytes)");
}

// Writes `bytes` to a pipe whose reader may stop before the end (kel_pack at damage), without
// SIGPIPE ending the test.
void WriteToAReaderThatMayStop(int fd, std::string_view bytes) {
  sigset_t pipeSignal, earlier;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &earlier);
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n <= 0)
      break;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  const timespec now = {0, 0};
  sigtimedwait(&pipeSignal, nullptr, &now); // the SIGPIPE of a stopped reader, if there is one
  pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

// The archive through a pipe is read as it arrives, and judged as the file would be.
TEST(PackList, APipeListsLikeTheFile) {
  SKIP_ON_WINDOWS("pipes and /dev/stdin are POSIX fixtures");
  struct Case {
    const char *what;
    std::string archive;
  } cases[] = {
      {"sound", Archive({{"a.txt", "hello"}, {"big", RandomBytes(300000, 7)}, {"", "?"}})},
      {"no members", Archive("")},
      {"bytes after the data", Archive({{"x", "1"}}) + "more"},
      {"empty", ""},
      {"short header", "VXBG\x01"},
      {"wrong magic", "VXBH" + Le32(0)},
      {"negative directory", "VXBG" + Le32(0xFFFFFFF0) + Entry("a", 0)},
      // Through a pipe its length cannot be known before it arrives: it must not be allocated.
      {"header claiming 2 GiB", "VXBG" + Le32(0x7FFFFFFF)},
      {"directory beyond the end", "VXBG" + Le32(100) + Entry("a", 0)},
      {"name without NUL", Archive(Entry("ok", 1) + "broken", "K")},
      {"data beyond the end", Archive(Entry("ok", 1) + Entry("cut", 10), "K123")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    RunOptions options;
    if (!kUnderAddressSanitizer)
      options.addressSpaceLimit = rlim_t{256} << 20;
    Result fromFile = Pack(box, {"list", "a.dat"}, options);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    options.beforeExec = [ends] {
      dup2(ends[0], STDIN_FILENO);
      close(ends[0]);
      close(ends[1]);
    };
    pid_t child = Start(box, kPack, {"list", "/dev/stdin"}, options);
    close(ends[0]);
    // The header first, the rest a little later, so that the reader finds the pipe empty.
    std::size_t first = std::min<std::size_t>(c.archive.size(), 8);
    ASSERT_EQ(write(ends[1], c.archive.data(), first), static_cast<ssize_t>(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteToAReaderThatMayStop(ends[1], std::string_view(c.archive).substr(first));
    close(ends[1]);
    Result fromPipe = Wait(box, child);

    EXPECT_EQ(fromPipe.out, fromFile.out);
    EXPECT_EQ(fromPipe.exitCode, fromFile.exitCode);
    std::string err = fromFile.err;
    if (!err.empty())
      err.replace(err.find("a.dat"), 5, "/dev/stdin");
    EXPECT_EQ(fromPipe.err, err);
    EXPECT_EQ(fromFile.err.find("memory"), std::string::npos) << fromFile.err;
  }
}

// ---- Refusals and failures -------------------------------------------------------------------

// A run that must fail leaves the earlier archive as it was and no file behind.
void ExpectArchiveKept(const Sandbox &box, const std::set<std::string> &before) {
  // Not compared with EXPECT_EQ, which would print a replacement of hundreds of megabytes.
  EXPECT_TRUE(box.Get("a.dat") == EarlierArchive()) << "a.dat was replaced";
  EXPECT_EQ(box.Tree(), before);
}

TEST(PackRefusals, RefuseBeforeWritingAndKeepTheEarlierArchive) {
  struct Case {
    const char *what;
    std::function<void(Sandbox &)> setup;
    std::vector<std::string> paths;
    std::string message;
    bool posixOnly = false;
  } cases[] = {
      {"'..' component",
       [](Sandbox &box) { box.Put("d/f", "f"); },
       {"d/../d/f"},
       "d/../d/f: a path with a \"..\" component cannot be stored"},
      {"missing input", [](Sandbox &) {}, {"nope"}, "nope: no such file or directory"},
      {"archive named as an input",
       [](Sandbox &) {},
       {"a.dat"},
       "a.dat: is the archive being written; it cannot hold itself"},
      {"archive named through a directory part",
       [](Sandbox &box) { box.Put("d/f", "f"); },
       {"d/f", "d/../a.dat"},
       "d/../a.dat: a path with a \"..\" component cannot be stored"},
      {"the same name twice",
       [](Sandbox &box) { box.Put("f", "f"); },
       {"f", "./f"},
       "f and ./f would both be stored as \"f\""},
      {"a file and the walk that holds it",
       [](Sandbox &box) { box.Put("d/x", "x"); },
       {"d", "d/x"},
       "d/x: named twice; it would be stored twice as \"d/x\""},
      {"one file under two spellings",
       [](Sandbox &box) { box.Put("d/x", "x"); },
       {"d/x", "d//x"},
       "d/x and d//x would both be stored as \"d/x\""},
      {"member of 2 GiB",
       [](Sandbox &box) {
         box.Put("d/big.bin", "");
         fs::resize_file(box.Work() / "d" / "big.bin", std::uint64_t{1} << 31);
       },
       {"d"},
       "d/big.bin: 2147483648 bytes is too large; a member must be smaller than 2 GiB"},
      {"name kel_unpack takes for a drive",
       [](Sandbox &box) { box.Put("c:x", "x"); },
       {"c:x"},
       "c:x: kel_unpack would refuse the name \"c:x\"",
       true},
      {"name holding a backslash",
       [](Sandbox &box) { box.Put("d/a\\b", "x"); },
       {"d"},
       "d/a\\\\b: the name \"d/a\\\\b\" holds a '\\', which kel_unpack reads as a directory "
       "separator",
       true},
      // Named, it is a file the user expects to be stored; in a walk it is left out with a note.
      {"link that leads nowhere, named",
       [](Sandbox &box) { box.Link("nowhere", "d/dangling"); },
       {"d/dangling"},
       "d/dangling: a symbolic link that leads nowhere cannot be stored",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixOnly && kWindows)
      continue;
    Sandbox box;
    box.Put("a.dat", EarlierArchive());
    c.setup(box);
    const std::set<std::string> before = box.Tree();
    std::vector<std::string> args = {"create", "a.dat"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    ExpectFailure(Pack(box, args), 1, c.message);
    ExpectArchiveKept(box, before);
  }
}

TEST(PackRefusals, ArchiveReachedThroughALinkIsNoInput) {
  SKIP_ON_WINDOWS("symbolic links are a POSIX fixture");
  Sandbox box;
  box.Put("a.dat", EarlierArchive());
  box.Link("a.dat", "alias.dat");
  const std::set<std::string> before = box.Tree();
  ExpectFailure(Pack(box, {"create", "a.dat", "alias.dat"}), 1,
                "alias.dat: is the archive being written; it cannot hold itself");
  ExpectArchiveKept(box, before);
  ExpectFailure(Pack(box, {"create", "alias.dat", "a.dat"}), 1,
                "a.dat: is the archive being written; it cannot hold itself");
  ExpectArchiveKept(box, before);
  ExpectFailure(Pack(box, {"create", "a.dat/", "alias.dat"}), 1,
                "a.dat/: cannot create a file in a.dat: Not a directory");
}

TEST(PackFailures, AFailedWriteKeepsTheEarlierArchiveAndLeavesNoFile) {
  struct Case {
    const char *what;
    std::function<void(Sandbox &)> setup;
    std::vector<std::string> paths;
    rlim_t fileSizeLimit;
    std::string message;
  } cases[] = {
      {"full disk",
       [](Sandbox &box) { box.Put("big", std::string(300000, 'b')); },
       {"big"},
       100000,
       "a.dat: cannot write: File too large"},
      {"input that cannot be read",
       [](Sandbox &box) {
         box.Put("d/first", "1");
         box.Link("/proc/self/mem", "d/mem");
       },
       {"d"},
       RLIM_INFINITY,
       "d/mem: cannot read: Input/output error"},
      {"input larger than its size said",
       [](Sandbox &box) { box.Link("/proc/self/status", "status"); },
       {"status"},
       RLIM_INFINITY,
       "status: changed size while it was read (0 bytes were expected)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (kWindows)
      break; // the fixtures are POSIX files and limits
    Sandbox box;
    box.Put("a.dat", EarlierArchive());
    c.setup(box);
    const std::set<std::string> before = box.Tree();
    std::vector<std::string> args = {"create", "a.dat"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    ExpectFailure(Pack(box, args, options), 1, c.message);
    ExpectArchiveKept(box, before);
  }

  Sandbox box;
  box.Put("f", "f");
  box.Put("a.dat/inner", "");
  ExpectFailure(Pack(box, {"create", "a.dat", "f"}), 1, "a.dat: is a directory");
  if (!kWindows) {
    ExpectFailure(Pack(box, {"create", "no/such/dir/a.dat", "f"}), 1,
                  "no/such/dir/a.dat: cannot create a file in no/such/dir: No such file or "
                  "directory");
  }
}

// A big input that the test changes while kel_pack is stopped in the middle of copying it.
TEST(PackFailures, AFileThatChangesSizeDuringTheCopyIsAnError) {
  SKIP_ON_WINDOWS("stops the process with signals");
  const std::uint64_t size = std::uint64_t{256} << 20;
  struct Case {
    const char *what;
    std::function<void(const fs::path &)> change;
  } cases[] = {
      {"shrinks", [](const fs::path &file) { fs::resize_file(file, std::uint64_t{100} << 20); }},
      {"grows", [](const fs::path &file) { std::ofstream(file, std::ios::app) << "more"; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", EarlierArchive());
    box.Put("big", "");
    fs::resize_file(box.Work() / "big", size);
    const std::set<std::string> before = box.Tree();
    pid_t child = Start(box, kPack, {"create", "a.dat", "big"});
    ASSERT_TRUE(AwaitPendingFile(box, child));
    kill(child, SIGSTOP);
    c.change(box.Work() / "big");
    kill(child, SIGCONT);
    ExpectFailure(Wait(box, child), 1,
                  "big: changed size while it was read (268435456 bytes were expected)");
    ExpectArchiveKept(box, before);
  }
}

// Starts `create a.dat big` on a 256 MiB input and stops it once its pending file is open; the
// caller sends its signals and SIGCONT. With `earlier`, a.dat is an earlier archive to replace.
pid_t StartAndStopABigCreate(Sandbox &box, const RunOptions &options, bool earlier = true) {
  if (earlier)
    box.Put("a.dat", EarlierArchive());
  box.Put("big", "");
  fs::resize_file(box.Work() / "big", std::uint64_t{256} << 20);
  pid_t child = Start(box, kPack, {"create", "a.dat", "big"}, options);
  EXPECT_TRUE(AwaitPendingFile(box, child));
  kill(child, SIGSTOP);
  return child;
}

TEST(PackFailures, AnInterruptRemovesThePendingFile) {
  SKIP_ON_WINDOWS("stops the process with signals");
  SKIP_UNDER_EMULATOR("signals and filters would reach the emulator, not kel_pack");
  for (const PendingMode &mode : kPendingModes) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) { // not SIGQUIT: it may leave a core file
      SCOPED_TRACE(std::string(mode.what) + ", signal " + std::to_string(signal));
      Sandbox box;
      const std::set<std::string> before = {"a.dat", "big"};
      pid_t child = StartAndStopABigCreate(box, InMode(mode));
      // The pending file has a name in the directory only where there are no unnamed files.
      EXPECT_EQ(PendingNames(box).size(), mode.named ? 1u : 0u);
      kill(child, signal);
      kill(child, SIGCONT);
      EXPECT_EQ(Wait(box, child).exitCode, 128 + signal);
      ExpectArchiveKept(box, before);
    }
  }
}

// Where the file system has no unnamed files, the member being extracted has a temporary name
// in its directory; an interrupt removes it, and nothing of the member is left.
TEST(PackFailures, AnInterruptDuringExtractionLeavesNoTemporaryFile) {
  SKIP_ON_WINDOWS("stops the process with signals");
  SKIP_UNDER_EMULATOR("signals and filters would reach the emulator, not kel_pack");
  const std::string archive = Archive({{"member", std::string(1 << 20, 'm')}});
  for (const PendingMode &mode : kPendingModes) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(mode.what) + ", signal " + std::to_string(signal));
      Sandbox box;
      const fs::path fifo = box.Work() / "archive.fifo";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
      ChildSetup setup;
      setup.directory = box.Work();
      setup.stdinPath = fifo;
      setup.stdoutPath = box.Capture() / "stdout";
      setup.stderrPath = box.Capture() / "stderr";
      setup.beforeExec = InMode(mode).beforeExec;
      pid_t child = StartChild({kPack, "extract", "-"}, setup);
      // The archive arrives up to the middle of the member, then waits.
      int writer = open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      const std::size_t half = archive.size() / 2;
      ASSERT_EQ(write(writer, archive.data(), half), static_cast<ssize_t>(half));
      ASSERT_TRUE(AwaitPendingFile(box, child));
      EXPECT_EQ(PendingNames(box).size(), mode.named ? 1u : 0u);
      kill(child, signal);
      EXPECT_EQ(WaitChild(child), 128 + signal);
      close(writer);
      EXPECT_EQ(box.Tree(), std::set<std::string>{"archive.fifo"});
    }
  }
}

// nohup and the background jobs of a non-interactive shell start a program with these signals
// ignored; kel_pack keeps them so and finishes.
TEST(PackFailures, ASignalIgnoredAtTheStartStaysIgnored) {
  SKIP_ON_WINDOWS("stops the process with signals");
  SKIP_UNDER_EMULATOR("signals and filters would reach the emulator, not kel_pack");
  for (const PendingMode &mode : kPendingModes) {
    for (int signal : {SIGHUP, SIGINT, SIGQUIT}) {
      SCOPED_TRACE(std::string(mode.what) + ", signal " + std::to_string(signal));
      Sandbox box;
      RunOptions options;
      options.beforeExec = [signal, named = mode.named] {
        std::signal(signal, SIG_IGN);
        if (named)
          RefuseUnnamedFiles();
      };
      // No earlier archive: its replacement would wait for 256 MiB to reach the disk.
      pid_t child = StartAndStopABigCreate(box, options, false);
      kill(child, signal);
      kill(child, SIGCONT);
      ExpectSuccess(Wait(box, child), "");
      EXPECT_EQ(fs::file_size(box.Work() / "a.dat"), 8u + 8 + (std::uint64_t{256} << 20));
      EXPECT_EQ(box.Tree(), (std::set<std::string>{"a.dat", "big"}));
    }
  }
}

// SIGKILL cannot be caught. With unnamed pending files nothing is left; where the system has
// none, the named file stays, and the next create's walk leaves it out and says so.
TEST(PackFailures, AKilledRunLeavesNoFileOrOneThatTheNextWalkLeavesOut) {
  SKIP_ON_WINDOWS("stops the process with signals");
  SKIP_UNDER_EMULATOR("signals and filters would reach the emulator, not kel_pack");
  for (const PendingMode &mode : kPendingModes) {
    SCOPED_TRACE(mode.what);
    Sandbox box;
    pid_t child = StartAndStopABigCreate(box, InMode(mode));
    kill(child, SIGKILL);
    EXPECT_EQ(Wait(box, child).exitCode, 128 + SIGKILL);
    EXPECT_EQ(box.Get("a.dat"), EarlierArchive());
    std::vector<std::string> left = PendingNames(box);
    ASSERT_EQ(left.size(), mode.named ? 1u : 0u);
    if (!mode.named)
      continue;
    fs::remove(box.Work() / "big");
    box.Put("f", "f");
    Result result = Pack(box, {"create", "new.dat", "."});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "kel_pack: ./" + left[0] +
                              ": left out, a temporary file of a kel_pack run that did not "
                              "finish\n");
    EXPECT_EQ(box.Get("new.dat"), Archive({{"a.dat", EarlierArchive()}, {"f", "f"}}));
  }
}

// A file of the input is put in another's place while kel_pack copies a big one before it.
TEST(PackFailures, AnInputThatIsNoLongerThePlannedFileIsAnError) {
  SKIP_ON_WINDOWS("stops the process with signals");
  struct Case {
    const char *what;
    std::function<void(const fs::path &)> swap;
  } cases[] = {
      // Opened as it was, a FIFO would wait for a writer for ever.
      {"a FIFO", [](const fs::path &file) { mkfifo(file.c_str(), 0644); }},
      {"another file of the same size", [](const fs::path &file) { WriteFile(file, "Z"); }},
      {"a link to another file", [](const fs::path &file) { fs::create_symlink("big", file); }},
      {"a directory", [](const fs::path &file) { fs::create_directory(file); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", EarlierArchive());
    box.Put("big", "");
    fs::resize_file(box.Work() / "big", std::uint64_t{256} << 20);
    box.Put("z", "z");
    pid_t child = Start(box, kPack, {"create", "a.dat", "big", "z"});
    ASSERT_TRUE(AwaitPendingFile(box, child));
    kill(child, SIGSTOP);
    // Moved away, not removed, so that the new file cannot take over its inode number.
    fs::rename(box.Work() / "z", box.Work() / "z.planned");
    c.swap(box.Work() / "z");
    kill(child, SIGCONT);
    ExpectFailure(Wait(box, child), 1, "z: changed while it was read");
    ExpectArchiveKept(box, {"a.dat", "big", "z", "z.planned"});
  }
}

// ---- Pending files of earlier runs, and deep trees ---------------------------------------------

TEST(PackWalk, LeavesOutPendingFilesOfEarlierRunsAndSaysSo) {
  struct Case {
    const char *name;
    bool leftOut;
  } cases[] = {
      {".kel_pack-Ab12Cd", true},   {".kel_pack-000000", true},  {".kel_pack-Ab12C", false},
      {".kel_pack-Ab12Cde", false}, {".kel_pack-Ab-2Cd", false}, {".kel_pack-XXXXXX.txt", false},
      {"x.kel_pack-Ab12Cd", false}, {".Kel_pack-Ab12Cd", false},
  };
  Sandbox box;
  std::vector<test::Member> stored;
  std::string notes;
  for (const Case &c : cases) {
    box.Put(std::string("d/") + c.name, c.name);
    if (c.leftOut)
      notes += std::string("kel_pack: d/") + c.name +
               ": left out, a temporary file of a kel_pack run that did not finish\n";
    else
      stored.push_back({std::string("d/") + c.name, c.name});
  }
  std::sort(stored.begin(), stored.end(),
            [](const test::Member &a, const test::Member &b) { return a.name < b.name; });
  Result result = Pack(box, {"create", "a.dat", "d"});
  EXPECT_EQ(result.exitCode, 0);
  if (kRunner.empty()) {
    // The notes come in the directory's order.
    EXPECT_EQ(SortedLines(result.err), SortedLines(notes));
  }
  EXPECT_EQ(box.Get("a.dat"), Archive(stored));

  // Named on the command line, it is the user's choice.
  ExpectSuccess(Pack(box, {"create", "b.dat", "d/.kel_pack-Ab12Cd"}), "");
  EXPECT_EQ(box.Get("b.dat"), Archive({{"d/.kel_pack-Ab12Cd", ".kel_pack-Ab12Cd"}}));
}

// A chain of `levels` directories "d" under `top`, made and removed one level at a time, so
// that no path is longer than the system takes.
void MakeDeepTree(const fs::path &top, int levels, const std::string &leafBytes) {
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(mkdirat(at, "d", 0755), 0);
    int next = openat(at, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    close(at);
    at = next;
  }
  int leaf = openat(at, "f", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(leaf, 0);
  ASSERT_EQ(write(leaf, leafBytes.data(), leafBytes.size()),
            static_cast<ssize_t>(leafBytes.size()));
  close(leaf);
  close(at);
}

// Removes the chain by moving each level's child up in its place.
void RemoveDeepTree(const fs::path &top) {
  int at = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  while (true) {
    int level = openat(at, "d", O_RDONLY | O_DIRECTORY);
    if (level < 0)
      break;
    bool deeper = renameat(level, "d", at, "d.next") == 0;
    unlinkat(level, "f", 0);
    close(level);
    ASSERT_EQ(unlinkat(at, "d", AT_REMOVEDIR), 0);
    if (!deeper)
      break;
    ASSERT_EQ(renameat(at, "d.next", at, "d"), 0);
  }
  close(at);
}

TEST(PackWalk, GoesDeeperThanTheLongestPathTheSystemTakes) {
  SKIP_ON_WINDOWS("a deep tree is made with POSIX calls");
  const int levels = 2100; // "d/" 2,100 times: 4,200 bytes, beyond PATH_MAX
  Sandbox box;
  MakeDeepTree(box.Work(), levels, "deep");
  std::string name;
  for (int level = 0; level < levels; ++level)
    name += "d/";
  name += "f";
  // Stored, with the warning that Windows takes no name so long.
  Result created = Pack(box, {"create", "a.dat", "d"});
  EXPECT_EQ(created.exitCode, 0);
  EXPECT_EQ(created.err, "kel_pack: warning: " + name + ": the name \"" + name +
                             "\" is too long for Windows (4201 characters, more than 256)\n");
  EXPECT_EQ(box.Get("a.dat"), Archive({{name, "deep"}}));
  ExpectSuccess(Pack(box, {"list", "a.dat"}), Listing({{name, "deep"}}));
  RemoveDeepTree(box.Work());
}

// ---- The archive file ------------------------------------------------------------------------

TEST(PackArchiveFile, OnlyAnArchiveIsReplacedUnlessForced) {
  struct Case {
    const char *what;
    std::string earlier;
    bool replaced; // without --force
  } cases[] = {
      {"a text file", "int main() {}\n", false},
      {"three bytes", "VXB", false},
      {"an empty file", "", true},
      {"an archive", Archive({{"x", "1"}}), true},
      {"a damaged archive", "VXBG" + Le32(100), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool force : {false, true}) {
      Sandbox box;
      box.Put("f", "f");
      box.Put("a.dat", c.earlier);
      std::vector<std::string> args = {"create", "a.dat", "f"};
      if (force)
        args.insert(args.begin() + 1, "--force");
      Result result = Pack(box, args);
      if (c.replaced || force) {
        ExpectSuccess(result, "");
        EXPECT_EQ(box.Get("a.dat"), Archive({{"f", "f"}}));
      } else {
        ExpectFailure(result, 1, "a.dat: not a VXBG archive; give --force to replace it");
        EXPECT_EQ(box.Get("a.dat"), c.earlier);
        EXPECT_EQ(box.Tree(), (std::set<std::string>{"a.dat", "f"}));
      }
    }
  }
  if (kWindows)
    return;
  // Through a link, the file it leads to is what counts.
  Sandbox box;
  box.Put("f", "f");
  box.Put("source.cpp", "int main() {}\n");
  box.Link("source.cpp", "link.dat");
  ExpectFailure(Pack(box, {"create", "link.dat", "f"}), 1,
                "link.dat: not a VXBG archive; give --force to replace it");
  EXPECT_EQ(box.Get("source.cpp"), "int main() {}\n");
}

TEST(PackArchiveFile, AnArchiveTheUserMayNotWriteIsKept) {
  SKIP_ON_WINDOWS("POSIX permissions");
  Sandbox box;
  box.Put("f", "f");
  box.Put("a.dat", EarlierArchive());
  fs::permissions(box.Work() / "a.dat",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  RunOptions options;
  std::string program = kPack;
  if (geteuid() == 0) {
    // Root may write any file: the run is made as nobody, in a directory nobody may write, so
    // that only the file's own mode stands in the way. The build tree may lie in a directory
    // nobody may enter (a private checkout, root's home), so nobody runs a copy of the program
    // kept beside the work directory.
    fs::permissions(box.Root(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(box.Work(), fs::perms::all);
    program = (box.Root() / "kel_pack").string();
    fs::copy_file(kPack, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    // 125 tells that nobody could not be become, 126 that the copy cannot be run by nobody (the
    // temporary directory itself is out of its reach): the test's own setup failed, not kel_pack.
    options.beforeExec = [program] {
      if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
        _exit(125);
      if (access(program.c_str(), X_OK) != 0)
        _exit(126);
    };
  }
  // Each command that would replace it refuses alike.
  const std::vector<std::vector<std::string>> commands = {
      {"create", "a.dat", "f"}, {"update", "a.dat", "f"}, {"delete", "a.dat", "earlier"}};
  for (const std::vector<std::string> &command : commands) {
    SCOPED_TRACE(command[0]);
    const Result result = RunProgram(box, program, command, options);
    ASSERT_NE(result.exitCode, 125) << "the test could not run as nobody (uid 65534)";
    ASSERT_NE(result.exitCode, 126) << "nobody (uid 65534) cannot run " << program
                                    << ": the temporary directory must be open to all users";
    ExpectFailure(result, 1, "a.dat: cannot write: Permission denied");
    ExpectArchiveKept(box, {"a.dat", "f"});
  }
}

TEST(PackArchiveFile, RootReplacingAnArchiveKeepsItsOwnerAndGroup) {
  SKIP_ON_WINDOWS("POSIX owners");
  if (geteuid() != 0)
    GTEST_SKIP() << "only root may give a file to another user";
  Sandbox box;
  box.Put("f", "f");
  box.Put("a.dat", EarlierArchive());
  ASSERT_EQ(chown((box.Work() / "a.dat").c_str(), 65534, 65534), 0);
  ExpectSuccess(Pack(box, {"create", "a.dat", "f"}), "");
  EXPECT_EQ(box.Get("a.dat"), Archive({{"f", "f"}}));
  struct stat status;
  ASSERT_EQ(stat((box.Work() / "a.dat").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 65534u);
  EXPECT_EQ(status.st_gid, 65534u);
}

TEST(PackArchiveFile, ALinkToAFileThatDoesNotExistYetIsWrittenThrough) {
  SKIP_ON_WINDOWS("symbolic links are a POSIX fixture");
  Sandbox box;
  box.Put("f", "f");
  fs::create_directory(box.Work() / "real");
  box.Link("real/new.dat", "link.dat");
  box.Link("link.dat", "chain.dat");
  box.Link("nowhere/new.dat", "broken.dat");
  ExpectSuccess(Pack(box, {"create", "chain.dat", "f"}), "");
  EXPECT_TRUE(fs::is_symlink(box.Work() / "chain.dat"));
  EXPECT_TRUE(fs::is_symlink(box.Work() / "link.dat"));
  EXPECT_EQ(box.Get("real/new.dat"), Archive({{"f", "f"}}));
  ExpectFailure(Pack(box, {"create", "broken.dat", "f"}), 1,
                "nowhere/new.dat: cannot create a file in nowhere: No such file or directory");
  EXPECT_TRUE(fs::is_symlink(box.Work() / "broken.dat"));
}

TEST(PackArchiveFile, NewGetsTheUsualModeAndAReplacementKeepsTheEarlierOne) {
  SKIP_ON_WINDOWS("POSIX permissions and links");
  Sandbox box;
  box.Put("f", "f");
  mode_t mask = umask(0);
  umask(mask);
  ExpectSuccess(Pack(box, {"create", "a.dat", "f"}), "");
  EXPECT_EQ(static_cast<mode_t>(fs::status(box.Work() / "a.dat").permissions()), 0666 & ~mask);
  fs::permissions(box.Work() / "a.dat",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  box.Put("f", "changed");
  ExpectSuccess(Pack(box, {"create", "a.dat", "f"}), "");
  EXPECT_EQ(box.Get("a.dat"), Archive({{"f", "changed"}}));
  EXPECT_EQ(static_cast<mode_t>(fs::status(box.Work() / "a.dat").permissions()), 0640u);

  // An archive named through a link is written where the link leads; the link stays.
  box.Put("real/r.dat", EarlierArchive());
  box.Link("real/r.dat", "link.dat");
  ExpectSuccess(Pack(box, {"create", "link.dat", "f"}), "");
  EXPECT_TRUE(fs::is_symlink(box.Work() / "link.dat"));
  EXPECT_EQ(box.Get("real/r.dat"), Archive({{"f", "changed"}}));
  EXPECT_EQ(box.Tree(), (std::set<std::string>{"a.dat", "f", "link.dat", "real", "real/r.dat"}));
}

// ---- Command line ----------------------------------------------------------------------------

TEST(PackCommandLine, WrongUsageGivesOneLineAndStatus64) {
  const std::string commands =
      "; usage: kel_pack create|list|extract|check|update|delete|diff|mount|unmount ... (see "
      "--help)";
  const std::string create = "; usage: kel_pack create [OPTION]... ARCHIVE PATH... (see --help)";
  const std::string list = "; usage: kel_pack list [OPTION]... ARCHIVE [PATTERN]... (see --help)";
  const std::string extract =
      "; usage: kel_pack extract [OPTION]... ARCHIVE [PATTERN]... (see --help)";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command given" + commands},
      {{"unpack", "a.dat"}, "unknown command 'unpack'" + commands},
      {{"lsit", "a.dat"}, "unknown command 'lsit' (did you mean list?)" + commands},
      // Options may stand before the command word; a value is no command word.
      {{"-v"}, "no command given" + commands},
      {{"-C", "create"}, "no command given" + commands},
      {{"-v", "--exclude", "x", "unpack"}, "unknown command 'unpack'" + commands},
      {{"-k", "create", "a.dat", "f"}, "-k is not an option of create" + create},
      {{"--as", "x", "create", "a.dat", "f"},
       "--as follows the PATH whose member it names" + create},
      {{"create"}, "create needs an ARCHIVE and at least one PATH" + create},
      {{"create", "a.dat"}, "create needs an ARCHIVE and at least one PATH" + create},
      {{"create", "-x", "a.dat", "f"}, "unknown option '-x'" + create},
      {{"create", "--exlude=x", "a.dat", "f"},
       "unknown option '--exlude' (did you mean --exclude?)" + create},
      {{"create", "-C", "d", "a.dat", "-C", "e", "f"}, "-C given twice" + create},
      {{"create", "a.dat", "f", "-C"}, "-C needs a DIR" + create},
      {{"create", "a.dat", "f", "--exclude"}, "--exclude needs a PATTERN" + create},
      {{"create", "a.dat", "f", "-k"}, "-k is not an option of create" + create},
      {{"list"}, "list needs an ARCHIVE" + list},
      {{"list", "--", ""}, "an empty name is no file" + list},
      {{"list", "a.dat", "--all"}, "unknown option '--all'" + list},
      {{"list", "--=x", "a.dat"}, "unknown option '--='" + list},
      {{"list", "-m", "", "a.dat"}, "an empty MASK selects nothing" + list},
      {{"extract", "--exclude=", "a.dat"}, "an empty PATTERN excludes nothing" + extract},
      // An argument is shown escaped: a terminal never takes its control bytes as commands.
      {{"create", "--\x1b]0;X\x07", "a.dat", "f"}, "unknown option '--\\x1B]0;X\\x07'" + create},
      {{"check"},
       "check needs at least one ARCHIVE; usage: kel_pack check [OPTION]... ARCHIVE... (see "
       "--help)"},
      {{"extract", "a.dat", "-x"}, "unknown option '-x'" + extract},
      {{"extract", "--force", "a.dat"}, "--force is not an option of extract" + extract},
  };
  Sandbox box;
  box.Put("f", "f");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    ExpectFailure(Pack(box, c.args), 64, c.message);
  }
  EXPECT_EQ(box.Tree(), std::set<std::string>{"f"});

  // After "--" a name may begin with '-'; a lone "-" is standard input (here /dev/null).
  box.Put("-v", "dash");
  ExpectSuccess(Pack(box, {"create", "--", "-a.dat", "-v"}), "");
  ExpectSuccess(Pack(box, {"list", "--", "-a.dat"}), ListLine(4, 15, "-v") + "1 member, 4 bytes\n");
  ExpectFailure(Pack(box, {"list", "-"}), 1,
                "-: not a VXBG archive: 0 bytes are too few for its header", "");
}

TEST(PackCommandLine, HelpForTheProgramAndEachCommand) {
  Sandbox box;
  struct Case {
    std::vector<std::string> args;
    const char *begins;
  } cases[] = {
      {{"--help"},
       "Usage: kel_pack create [OPTION]... ARCHIVE PATH...\n       kel_pack list [OPTION]... "},
      {{"-h"},
       "Usage: kel_pack create [OPTION]... ARCHIVE PATH...\n       kel_pack list [OPTION]... "},
      {{"create", "--help"}, "Usage: kel_pack create [OPTION]... ARCHIVE PATH...\n\nWrites"},
      {{"create", "a.dat", "f", "-vh"}, "Usage: kel_pack create [OPTION]... ARCHIVE PATH...\n\n"},
      {{"list", "--help"}, "Usage: kel_pack list [OPTION]... ARCHIVE [PATTERN]...\n\nShows one"},
      {{"extract", "--he"}, "Usage: kel_pack extract [OPTION]... ARCHIVE [PATTERN]...\n\nWrites"},
      {{"check", "-h"}, "Usage: kel_pack check [OPTION]... ARCHIVE...\n\nChecks each ARCHIVE"},
      {{"update", "--help"}, "Usage: kel_pack update [OPTION]... ARCHIVE PATH...\n\nRewrites"},
      {{"delete", "-h"}, "Usage: kel_pack delete [OPTION]... ARCHIVE PATTERN...\n\nRewrites"},
      // Options before the command word are read as after it.
      {{"-v", "delete", "-h"}, "Usage: kel_pack delete [OPTION]... ARCHIVE PATTERN...\n\n"},
      {{"--charset", "CP932", "-h", "list"}, "Usage: kel_pack list [OPTION]... ARCHIVE"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back());
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.out.rfind(c.begins, 0), 0u) << result.out;
    EXPECT_EQ(result.out.find('\r'), std::string::npos);
    EXPECT_EQ(result.exitCode, 0);
  }
  EXPECT_TRUE(box.Tree().empty()); // help writes nothing
}

// ---- Progress --------------------------------------------------------------------------------

// Runs kel_pack with a terminal as its standard error; `pause` stops it that long once it has
// begun writing. Gives what the terminal received and the exit status.
std::pair<std::string, int> PackOnATerminal(const Sandbox &box,
                                            const std::vector<std::string> &args,
                                            std::chrono::milliseconds pause,
                                            std::function<void()> beforeExec = {}) {
  std::vector<std::string> command = {kPack};
  command.insert(command.end(), args.begin(), args.end());
  int terminal = -1;
  ChildSetup setup;
  setup.directory = box.Work();
  setup.terminal = &terminal;
  setup.alarmSeconds = 300;
  setup.beforeExec = std::move(beforeExec);
  pid_t child = StartChild(command, setup);
  if (pause.count() > 0 && AwaitPendingFile(box, child)) {
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(pause);
    kill(child, SIGCONT);
  }
  std::string received = ReadTerminal(terminal);
  close(terminal);
  return {received, WaitChild(child)};
}

TEST(PackArchiveFile, AnArchiveThatIsATerminalIsRefusedNotWaitedFor) {
  SKIP_ON_WINDOWS("POSIX terminals");
  Sandbox box;
  for (const char *command : {"list", "extract", "check"})
    for (const char *archive : {"-", "/dev/stdin", "/dev/tty"}) {
      SCOPED_TRACE(std::string(command) + " " + archive);
      auto [received, status] = PackOnATerminal(box, {command, archive}, {});
      EXPECT_EQ(status, 1);
      EXPECT_NE(received.find("an archive is not read from one"), std::string::npos) << received;
    }
}

TEST(PackProgress, ShownOnATerminalOnlyForWorkOfMoreThanASecond) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX fixture");
  Sandbox box;
  box.Put("small", "quick");
  // No progress line, only the summary that ends a run on a terminal.
  auto [quick, quickStatus] = PackOnATerminal(box, {"create", "q.dat", "small"}, {});
  EXPECT_EQ(quick, "kel_pack: q.dat: 1 member, 5 bytes\r\n");
  EXPECT_EQ(quickStatus, 0);

  box.Put("big", "");
  fs::resize_file(box.Work() / "big", std::uint64_t{256} << 20);
  auto [shown, slowStatus] =
      PackOnATerminal(box, {"create", "s.dat", "small", "big"}, std::chrono::milliseconds(1300));
  EXPECT_EQ(slowStatus, 0);
  // The summary follows the progress line, which has ended.
  const std::string summary = "\r\nkel_pack: s.dat: 2 members, 268435461 bytes\r\n";
  ASSERT_TRUE(shown.ends_with(summary)) << shown;
  const std::string slow = shown.substr(0, shown.size() - summary.size() + 2);
  // Updated in place with a carriage return; the last state stays on its line.
  EXPECT_EQ(slow.rfind("\rkel_pack: ", 0), 0u) << slow;
  const std::string last = slow.substr(slow.rfind('\r', slow.size() - 3));
  EXPECT_EQ(last.rfind("\rkel_pack: 100% 256.0 MiB of 256.0 MiB, 2 of 2 members, ", 0), 0u) << slow;
  EXPECT_TRUE(last.ends_with("/s\r\n")) << slow;
  EXPECT_EQ(fs::file_size(box.Work() / "s.dat"), 8u + 10 + 8 + 5 + (std::uint64_t{256} << 20));
}

TEST(PackProgress, TheLineFitsTheWidthAndGivesPercentRateAndTimeLeft) {
  const std::uint64_t mib = std::uint64_t{1} << 20;
  struct Case {
    pack::ProgressState state;
    std::size_t width;
    const char *line;
  } cases[] = {
      {{50 * mib, 100 * mib, 3, 10, 5.0, false},
       80,
       "kel_pack: 50% 50.0 MiB of 100.0 MiB, 3 of 10 members, 10.0 MiB/s, 0:05 left"},
      {{50 * mib, 100 * mib, 3, 10, 5.0, false},
       60,
       "kel_pack: 50% 50.0 MiB of 100.0 MiB, 10.0 MiB/s, 0:05 left"},
      {{50 * mib, 100 * mib, 3, 10, 5.0, false}, 30, "50%, 10.0 MiB/s, 0:05 left"},
      {{50 * mib, 100 * mib, 3, 10, 5.0, false}, 20, "50%, 0:05 left"},
      {{50 * mib, 100 * mib, 3, 10, 5.0, false}, 3, "50"},
      {{1 * mib, 7200 * mib, 1, 2, 1.0, false}, 30, "0%, 1.0 MiB/s, 1:59:59 left"},
      {{1, 48 * mib, 0, 3, 1.3, false},
       80,
       "kel_pack: 0% 1 byte of 48.0 MiB, 0 of 3 members, 0 bytes/s"},
      {{100 * mib, 100 * mib, 10, 10, 4.0, true},
       80,
       "kel_pack: 100% 100.0 MiB of 100.0 MiB, 10 of 10 members, writing to disk"},
      {{100 * mib, 100 * mib, 10, 10, 4.0, true}, 30, "100%, writing to disk"},
      {{0, 0, 0, 0, 0.0, false}, 80, "kel_pack: 100% 0 bytes of 0 bytes, 0 of 0 members"},
      {{0, 0, 1, 4, 2.0, false}, 80, "kel_pack: 25% 0 bytes of 0 bytes, 1 of 4 members"},
  };
  for (const Case &c : cases) {
    std::string line = pack::ProgressLine(c.state, c.width);
    EXPECT_EQ(line, c.line) << c.width;
    EXPECT_LT(line.size(), c.width);
  }
}

TEST(PackProgress, TheOptionsOverrideTheTerminalTest) {
  SKIP_ON_WINDOWS("a stopped process is a POSIX fixture");
  Sandbox box;
  box.Put("big", "");
  fs::resize_file(box.Work() / "big", std::uint64_t{64} << 20);
  // --progress with standard error a file: the line is there once the work takes a second.
  pid_t child = Start(box, kPack, {"create", "--progress", "p.dat", "big"});
  if (AwaitPendingFile(box, child)) {
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    kill(child, SIGCONT);
  }
  Result shown = Wait(box, child);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_NE(shown.err.find("\rkel_pack: 100% 64.0 MiB of 64.0 MiB, 1 of 1 member, "),
            std::string::npos)
      << shown.err;

  auto [hidden, status] = PackOnATerminal(box, {"create", "--no-progress", "n.dat", "big"},
                                          std::chrono::milliseconds(1300));
  EXPECT_EQ(hidden, "kel_pack: n.dat: 1 member, 67108864 bytes\r\n");
  EXPECT_EQ(status, 0);
}

TEST(PackProgress, TheLineNeverWrapsInANarrowTerminal) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX fixture");
  Sandbox box;
  box.Put("big", "");
  fs::resize_file(box.Work() / "big", std::uint64_t{64} << 20);
  auto thirtyColumns = [] {
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = 30;
    ioctl(STDERR_FILENO, TIOCSWINSZ, &size);
  };
  auto [output, status] = PackOnATerminal(box, {"create", "a.dat", "big"},
                                          std::chrono::milliseconds(1300), thirtyColumns);
  EXPECT_EQ(status, 0);
  // The summary after it is an ordinary line, which may wrap.
  const std::string summary = "kel_pack: a.dat: 1 member, 67108864 bytes\r\n";
  ASSERT_TRUE(output.ends_with(summary)) << output;
  const std::string shown = output.substr(0, output.size() - summary.size());
  ASSERT_EQ(shown.rfind("\r", 0), 0u) << shown;
  std::size_t start = 0;
  while (start < shown.size()) {
    std::size_t end = shown.find_first_of("\r\n", start + 1);
    end = end == std::string::npos ? shown.size() : end;
    EXPECT_LT(end - start - 1, 30u) << shown.substr(start, end - start);
    start = end;
  }
  EXPECT_NE(shown.find("\r100%, "), std::string::npos) << shown;
}

// ---- Options of create -----------------------------------------------------------------------

TEST(PackExclude, PatternsMatchAsAShellMatchesFileNames) {
  struct Case {
    const char *pattern;
    const char *name;
    bool matches;
  } cases[] = {
      {"*.o", "main.o", true},
      {"*.o", "main.oo", false},
      {"*.o", "src/main.o", false}, // '*' takes no '/'
      {"src/*.o", "src/main.o", true},
      {"*/*.o", "src/main.o", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"*b*", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b", "a/b", false},
      {"?", "a", true},
      {"?", "/", false},
      {"?", "", false},
      {"a?c", "abc", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]", "d", true},
      {"[^a-c]", "a", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[!x]", "/", false},
      {"[ab", "[ab", true}, // no closing ']': an ordinary '['
      {"\\*", "*", true},   // a backslash takes the next byte as itself
      {"\\*", "\\x", false},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"\\?", "a", false},
      {".git", ".git", true},
      {".git", ".gitignore", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(pack::MatchesPattern(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
}

// One character is one character of UTF-8, as fnmatch(3) takes it in a UTF-8 locale with
// FNM_PATHNAME: the matcher agrees with it where pattern and name are valid UTF-8, but for two
// things of glibc's own (`asFnmatch` false): it also takes a pattern that matches the bytes
// ("??" matches "é"), and it orders a range with a character beyond ASCII by its collation, not
// by code point. Where the bytes are not UTF-8, a byte that begins no UTF-8 character is one
// character of its own.
TEST(PackExclude, PatternsMatchCharactersAsFnmatchDoesInUtf8) {
  const std::string e = "\xC3\xA9";            // é
  const std::string snow = "\xE2\x98\x83";     // U+2603
  const std::string clef = "\xF0\x9D\x84\x9E"; // U+1D11E, four bytes
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
    bool asFnmatch = true; // fnmatch gives the same
  } cases[] = {
      {"?.txt", e + ".txt", true},
      {"?.txt", "e.txt", true},
      {"??.txt", e + ".txt", false, false},
      {"?", snow, true},
      {"?", clef, true},
      {"??", clef, false, false},
      {"a?c", "a" + snow + "c", true},
      {"*?", e, true},
      {"*" + e, "x" + e, true},
      {"[" + e + "]", e, true},
      {"[" + e + "]", "e", false},
      {"[!" + e + "]", e, false},
      {"[!" + e + "]", "x", true},
      {"[!" + e + "]", snow, true},
      {"[^a]", e, true},
      {"[a-z]", e, false},
      {"[\xC3\xA0-\xC3\xBC]", e, true},           // à-ü by code point
      {"[\xC3\xA0-\xC3\xBC]", "\xC3\xBD", false}, // ý
      {"[a-" + snow + "]", e, true, false},
      {"x[" + snow + clef + "]y", "x" + clef + "y", true},
      {"*[" + e + "]*.txt", "caf" + e + " au lait.txt", true},
      {"[\\]]", "]", true},
      {"[\\]]", "\\", false},
      {"[\\]a]", "a", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a\\-z]", "-", true},
      {"[a\\-z]", "b", false},
      {"[\\!]", "!", true},
      {"\\" + e, e, true},
      {"*/?", "d/" + e, true},
      {"*", "a/b", false},
      {"?", "/", false},
      {"[!a]", "/", false},
      {"d*/x", "dir/x", true},
      {"*.o", "main.o", true},
      {"[ab", "[ab", true},
      {"a*b*c", "aXbYbZc", true},
      // Not UTF-8: each such byte is a character alone, which '?' and a set take.
      {"?", "\xE9", true, false},
      {"caf?", "caf\xE9", true, false},
      {"??", "\xC3\xC3", true, false},
      {"?", "\xC3\xC3", false, false},
      {"[\xE9]", "\xE9", true, false},
      {"[\xE9]", e, false, false}, // a lone byte is never the character of its number
      {"[!\xE9]", e, true, false},
      {"*?", "\xFF" + e, true, false},
      {"?" + e, "\xFF" + e, true, false},
  };
  const char *const locale = std::setlocale(LC_ALL, nullptr);
  const std::string saved = locale ? locale : "C";
  const bool utf8Locale = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(Printable(c.pattern, {.backslash = false, .c1 = true}) + " against " +
                 Printable(c.name, {.backslash = false, .c1 = true}));
    EXPECT_EQ(pack::MatchesPattern(c.pattern, c.name), c.matches);
    if (c.asFnmatch && utf8Locale) {
      EXPECT_EQ(fnmatch(c.pattern.c_str(), c.name.c_str(), FNM_PATHNAME) == 0, c.matches);
    }
  }
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(utf8Locale) << "no C.UTF-8 locale: fnmatch was not consulted";
}

// A PATTERN selects a member through the path extraction writes it to and through each directory
// on that path; one that ends in '/' only through a directory. --exclude leaves out a walked
// directory or file alike, but with a '/' at its end only a directory.
TEST(PackExclude, ATrailingSlashMeansADirectoryAndWhatItHolds) {
  struct Case {
    const char *pattern;
    const char *path;
    bool selects;
  } members[] = {
      {"doc", "doc", true},       {"doc/", "doc", false},       {"doc/", "doc/x", true},
      {"doc//", "doc/x", true},   {"doc/", "a/doc/x", true},    {"doc/", "a/doc", false},
      {"d*/", "doc/x", true},     {"*/", "x", false},           {"*/", "d/x", true},
      {"x/", "doc/x", false},     {"doc/*", "doc/x", true},     {"doc/*/", "doc/x/y", true},
      {"doc/*/", "doc/x", false}, {"doc/x", "doc/x/y/z", true}, {"?/", "é/x", true},
  };
  for (const Case &c : members)
    EXPECT_EQ(pack::SelectsMember(c.pattern, c.path), c.selects)
        << c.pattern << " selecting " << c.path;
  struct Walked {
    const char *pattern;
    const char *name;
    bool directory;
    bool excluded;
  } walked[] = {
      {"secret", "secret", false, true},   {"secret", "secret", true, true},
      {"secret/", "secret", false, false}, {"secret/", "secret", true, true},
      {"secret/", "a/secret", true, true}, {"a/secret/", "a/secret", true, true},
      {"*.d/", "x.d", false, false},       {"*.d/", "x.d", true, true},
  };
  for (const Walked &w : walked)
    EXPECT_EQ(pack::ExcludesWalked(w.pattern, w.name, w.directory), w.excluded)
        << w.pattern << " excluding " << w.name << (w.directory ? " (a directory)" : "");
  EXPECT_EQ(pack::ExtractedPath("dir\\one\\two"), "dir/one/two");
}

TEST(PackCreateOptions, DirectoryExcludesAndVerbose) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<test::Member> stored;
  } cases[] = {
      {"-C reads the PATHs in DIR",
       {"create", "a.dat", "-C", "build/data", "."},
       {{"main.o", "object"}, {"sub/.git/HEAD", "head"}, {"sub/x.txt", "x"}, {"y.txt", "y"}}},
      {"-C before the ARCHIVE, PATHs given one by one",
       {"create", "-C", "build/data/", "a.dat", "y.txt", "./sub"},
       {{"y.txt", "y"}, {"sub/.git/HEAD", "head"}, {"sub/x.txt", "x"}}},
      {"--exclude by last component, a directory with all it holds",
       {"create", "a.dat", "--exclude", ".git", "--exclude=*.o", "build"},
       {{"build/data/sub/x.txt", "x"}, {"build/data/y.txt", "y"}}},
      {"--exclude by stored name",
       {"create", "a.dat", "-C", "build", "--exclude", "data/sub", "--exclude", "*/y.*", "data"},
       {{"data/main.o", "object"}}},
      {"--exclude leaves a named PATH alone",
       {"create", "a.dat", "--exclude", "*.o", "build/data/main.o"},
       {{"build/data/main.o", "object"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("build/data/main.o", "object");
    box.Put("build/data/sub/.git/HEAD", "head");
    box.Put("build/data/sub/x.txt", "x");
    box.Put("build/data/y.txt", "y");
    ExpectSuccess(Pack(box, c.args), "");
    EXPECT_EQ(box.Get("a.dat"), Archive(c.stored));
  }
}

TEST(PackCreateOptions, VerboseNamesGoToStandardOutputUnlessTheArchiveDoes) {
  Sandbox box;
  // A name with a control byte, shown escaped; Wine cannot name such a file of the host.
  const std::string odd = kWindows ? "a" : "a\x01";
  const std::string shown = kWindows ? "a" : "a\\x01";
  box.Put("d/b", "b");
  box.Put("d/" + odd, "a");
  box.Put("new", "n");
  fs::create_directory(box.Work() / "out");
  const std::string archive = Archive({{"d/" + odd, "a"}, {"d/b", "b"}});
  // Windows cannot hold a control byte in a name: stored with a warning.
  const std::string warning = kWindows
                                  ? ""
                                  : "kel_pack: warning: d/" + shown +
                                        ": Windows would refuse the name \"d/" + shown + "\"\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      // Each name in the order written, shown as list shows it; then the summary.
      {{"create", "-v", "a.dat", "d"},
       "d/" + shown + "\nd/b\n",
       warning + "kel_pack: a.dat: 2 members, 2 bytes\n"},
      {{"create", "--verbose", "-", "d"},
       archive,
       warning + "d/" + shown + "\nd/b\nkel_pack: standard output: 2 members, 2 bytes\n"},
      // update names the files it reads, replaced or added, not the members it keeps; it sums up
      // all it holds.
      {{"update", "-v", "a.dat", "d/b", "new"},
       "replaced d/b\nadded new\n",
       "kel_pack: a.dat: 3 members, 3 bytes\n"},
      {{"extract", "-v", "a.dat", "-C", "out"}, "d/" + shown + "\nd/b\nnew\n", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out == c.out) << result.out;
    EXPECT_ERR(result, c.err);
  }
}

// With -v (or on a terminal) create and update end with what the archive holds and how many
// notes were given; without either, nothing.
TEST(PackCreateOptions, TheSummaryGivesMembersBytesAndNotes) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    bool posixOnly = false;
  } cases[] = {
      {{"create", "-v", "one.dat", "f"}, "f\n", "kel_pack: one.dat: 1 member, 1 byte\n"},
      {{"create", "-v", "none.dat", "empty"}, "", "kel_pack: none.dat: 0 members, 0 bytes\n"},
      {{"create", "-v", "d.dat", "d/f", "d/g"},
       "d/f\nd/g\n",
       "kel_pack: d.dat: 2 members, 3 bytes\n"},
      {{"create", "one.dat", "f"}, "", ""},
      // Options before the command word count as after it.
      {{"-v", "create", "two.dat", "f"}, "f\n", "kel_pack: two.dat: 1 member, 1 byte\n"},
      {{"-C", "d", "--verbose", "create", "three.dat", "g"},
       "g\n",
       "kel_pack: three.dat: 1 member, 2 bytes\n"},
      {{"create", "-v", "n.dat", "d", "f"},
       "d/f\nd/g\nf\n",
       "kel_pack: d/p: not stored: a FIFO\nkel_pack: n.dat: 3 members, 4 bytes, 1 note\n",
       true},
      {{"update", "-v", "n.dat", "d", "q"},
       "replaced d/f\nreplaced d/g\n",
       "kel_pack: d/p: not stored: a FIFO\nkel_pack: q: not stored: a FIFO\n"
       "kel_pack: n.dat: 3 members, 4 bytes, 2 notes\n",
       true},
  };
  Sandbox box;
  box.Put("f", "f");
  box.Put("d/f", "f");
  box.Put("d/g", "gg");
  fs::create_directory(box.Work() / "empty");
  if (!kWindows) {
    ASSERT_EQ(mkfifo((box.Work() / "d/p").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((box.Work() / "q").c_str(), 0644), 0);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[2]);
    if (c.posixOnly && kWindows)
      continue;
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_ERR(result, c.err);
  }
}

TEST(PackWalk, ACreateThatStoresNothingKeepsTheArchiveThere) {
  SKIP_ON_WINDOWS("FIFOs are a POSIX fixture");
  Sandbox box;
  box.Put("a.dat", EarlierArchive());
  ASSERT_EQ(mkfifo((box.Work() / "p").c_str(), 0644), 0);
  Result result = Pack(box, {"create", "a.dat", "p"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_ERR(result,
             "kel_pack: p: not stored: a FIFO\nkel_pack: nothing to store; a.dat left as it was\n");
  EXPECT_EQ(box.Get("a.dat"), EarlierArchive());
  // An empty directory is no PATH left out: it makes an empty archive.
  fs::create_directory(box.Work() / "empty");
  EXPECT_EQ(Pack(box, {"create", "a.dat", "empty"}).exitCode, 0);
  EXPECT_EQ(box.Get("a.dat"), Archive(std::vector<test::Member>{}));
}

TEST(PackNames, AnAbsolutePathIsStoredBelowTheRootWithOneNote) {
  Sandbox box;
  box.Put("d/e/f", "f");
  box.Put("g", "g");
  fs::create_directory(box.Work() / "out");
  // On Windows the same path with a drive, which goes as well.
  const std::string root = kWindows ? "Z:" : "";
  const std::string work = root + box.Work().string();
  const std::string stored = box.Work().relative_path().generic_string();
  // -C does not move an absolute PATH, however many separators begin it or stand between its
  // parts (on Windows a drive's root is one separator after the drive, either kind).
  const std::string g =
      kWindows ? root + "\\" + box.Work().relative_path().string() + "\\\\g" : "/" + work + "//g";
  Result result = Pack(box, {"create", "-C", "out", "a.dat", work + "/d", g});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_ERR(result, "kel_pack: leading '" + root + "/' removed from member names\n");
  EXPECT_EQ(box.Get("a.dat"), Archive({{stored + "/d/e/f", "f"}, {stored + "/g", "g"}}));
  // Extracted beneath the target directory, never at the absolute path.
  result = Pack(box, {"extract", "a.dat", "-C", "out"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(box.Get("out/" + stored + "/g"), "g");
}

TEST(PackEdit, UpdateOfAnArchiveThatDoesNotExistCreatesIt) {
  Sandbox box;
  box.Put("f", "f");
  box.Put("d/g", "g");
  ExpectSuccess(Pack(box, {"update", "new.dat", "f", "d"}), "");
  EXPECT_EQ(box.Get("new.dat"), Archive({{"f", "f"}, {"d/g", "g"}}));
  SKIP_ON_WINDOWS("a symbolic link is a POSIX fixture");
  // Through a link to a file that does not exist yet, as create writes it.
  box.Link("target.dat", "link.dat");
  ExpectSuccess(Pack(box, {"update", "link.dat", "f"}), "");
  EXPECT_EQ(box.Get("target.dat"), Archive({{"f", "f"}}));
  EXPECT_TRUE(fs::is_symlink(box.Work() / "link.dat"));
}

TEST(PackCreateOptions, EveryRefusalIsReportedBeforeNothingIsWritten) {
  SKIP_ON_WINDOWS("a pipe and links are POSIX fixtures");
  Sandbox box;
  box.Put("a.dat", EarlierArchive());
  box.Put("d/f", "f");
  mkfifo((box.Work() / "d" / "pipe").c_str(), 0644);
  box.Link("nowhere", "d/dangling");
  box.Put("d/a\\b", "x");
  const std::set<std::string> before = box.Tree();
  Result result = Pack(box, {"create", "a.dat", "/ABSOLUTE/f", "d", "nope", "d/f"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  // What a walk leaves out is noted, not refused, also in a run that something else ends.
  EXPECT_EQ(SortedLines(result.err),
            SortedLines("kel_pack: leading '/' removed from member names\n"
                        "kel_pack: /ABSOLUTE/f: no such file or directory\n"
                        "kel_pack: d/dangling: not stored: a symbolic link that leads nowhere\n"
                        "kel_pack: d/pipe: not stored: a FIFO\n"
                        "kel_pack: nope: no such file or directory\n"
                        "kel_pack: d/a\\\\b: the name \"d/a\\\\b\" holds a '\\', which "
                        "kel_unpack reads as a directory separator\n"
                        "kel_pack: d/f: named twice; it would be stored twice as \"d/f\"\n"));
  ExpectArchiveKept(box, before);
}

TEST(PackCreateOptions, ArchiveDashGoesToStandardOutputButNeverToATerminal) {
  Sandbox box;
  box.Put("d/f", "f bytes");
  box.Put("d/g", "g");
  Result result = Pack(box, {"create", "-", "d"});
  ExpectSuccess(result, Archive({{"d/f", "f bytes"}, {"d/g", "g"}}));
  EXPECT_EQ(box.Tree(), (std::set<std::string>{"d", "d/f", "d/g"}));
  // Under Wine the standard output handle does not show the identity of the file behind it, so
  // the rest is checked on POSIX only.
  if (kWindows)
    return;
  // The file standard output goes to is the archive; a walk leaves it out. (The capture
  // directory holds the run's standard output and its empty standard error.)
  ExpectSuccess(Pack(box, {"create", "-C", box.Capture().string(), "-", "."}),
                Archive({{"stderr", ""}}));
  auto [terminal, status] = PackOnATerminal(box, {"create", "-", "d"}, {});
  EXPECT_EQ(terminal,
            "kel_pack: standard output is a terminal; an archive is not written to one\r\n");
  EXPECT_EQ(status, 1);
}

// ---- update and delete -----------------------------------------------------------------------

TEST(PackEdit, UpdateAndDeleteKeepEveryOtherMemberInItsPlace) {
  const std::string big = RandomBytes(200000, 7); // copied inside the kernel where it can be
  const std::vector<test::Member> earlier = {
      {"a", "old a"}, {"d/big", big}, {"twice", "first"}, {"b", "old b"}, {"twice", "second"}};
  // Names that list shows with escapes: an ESC, a name that reads like one, a '\'.
  const std::vector<test::Member> escaped = {{"c\x1B"
                                              "d",
                                              "escape"},
                                             {"c\\x1Bd", "literal"},
                                             {"back\\slash", "b"}};
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<test::Member> stored;
    bool withEscapedNames = false; // the archive also holds `escaped`
  } cases[] = {
      {"update replaces in place and appends new names",
       {"update", "a.dat", "b", "new"},
       {{"a", "old a"},
        {"d/big", big},
        {"twice", "first"},
        {"b", "new b"},
        {"twice", "second"},
        {"new", "new file"}}},
      {"update walks and names as create does",
       {"update", "a.dat", "-C", "d", "--exclude", "*.o", "."},
       {{"a", "old a"},
        {"d/big", big},
        {"twice", "first"},
        {"b", "old b"},
        {"twice", "second"},
        {"c", "c in d"}}},
      {"update gives every copy of a name stored twice the new bytes",
       {"update", "a.dat", "twice"},
       {{"a", "old a"},
        {"d/big", big},
        {"twice", "new twice"},
        {"b", "old b"},
        {"twice", "new twice"}}},
      {"delete removes the named members",
       {"delete", "a.dat", "a", "twice"},
       {{"d/big", big}, {"b", "old b"}}},
      {"delete takes each NAME as list shows it",
       {"delete", "a.dat", "c\\x1Bd", "back\\\\slash"},
       {{"a", "old a"},
        {"d/big", big},
        {"twice", "first"},
        {"b", "old b"},
        {"twice", "second"},
        {"c\\x1Bd", "literal"}},
       true},
      {"delete of every member leaves an empty archive",
       {"delete", "a.dat", "a", "d/big", "twice", "b"},
       {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::vector<test::Member> all = earlier;
    if (c.withEscapedNames)
      all.insert(all.end(), escaped.begin(), escaped.end());
    box.Put("a.dat", Archive(all));
    box.Put("b", "new b");
    box.Put("new", "new file");
    box.Put("twice", "new twice");
    box.Put("d/c", "c in d");
    box.Put("d/x.o", "object");
    if (!kWindows)
      fs::permissions(box.Work() / "a.dat", fs::perms(0640));
    ExpectSuccess(Pack(box, c.args), "");
    EXPECT_TRUE(box.Get("a.dat") == Archive(c.stored)) << Pack(box, {"list", "a.dat"}).out;
    if (!kWindows) {
      EXPECT_EQ(fs::status(box.Work() / "a.dat").permissions(), fs::perms(0640));
    }
    EXPECT_TRUE(PendingNames(box).empty());
  }
}

// delete selects as list does: by PATTERN, a directory with all it holds, and a member's name as
// list shows it selects exactly that member, whatever '*', '?' or '[' it holds.
TEST(PackEdit, DeleteSelectsByPatternAsListDoes) {
  const std::vector<test::Member> earlier = {
      {"doc/zstd/README", "1"},
      {"doc/zstd/NEWS.gz", "2"},
      {"doc/zlib/copyright", "3"},
      {"a.bak", "4"},
      {"sub/b.bak", "5"},
      {"star*", "6"},
      {"starry", "7"},
      {"q?", "8"},
      {"qx", "9"},
      {"br[1]", "10"},
      {"br1", "11"},
      {"with space", "12"},
      {"new\nline", "13"},
      {"back\\slash", "14"},
      {"caf\xE9", "15"}, // not UTF-8
      {"dup", "16"},
      {"dup", "17"},
  };
  struct Case {
    std::vector<std::string> args; // after "delete a.dat"
    std::set<std::string> removed;
    std::string out = "";   // with -v
    bool posixOnly = false; // on Windows a backslash separates parts, escaping nothing
  } cases[] = {
      {{"*.bak"}, {"a.bak", "sub/b.bak"}},
      {{"doc/zstd"}, {"doc/zstd/README", "doc/zstd/NEWS.gz"}},
      {{"doc/zstd/"}, {"doc/zstd/README", "doc/zstd/NEWS.gz"}},
      {{"doc"}, {"doc/zstd/README", "doc/zstd/NEWS.gz", "doc/zlib/copyright"}},
      {{"copyright", "README"}, {"doc/zlib/copyright", "doc/zstd/README"}},
      // A stored name as list shows it is that member only.
      {{"star*"}, {"star*"}},
      {{"q?"}, {"q?"}},
      {{"br[1]"}, {"br[1]"}},
      {{"with space", "new\\x0Aline", "back\\\\slash"}, {"with space", "new\nline", "back\\slash"}},
      // Patterns that are no stored name.
      {{"star?y", "q[x]", "br[0-9]"}, {"starry", "qx", "br1"}},
      {{"star\\*"}, {"star*"}, "", true},
      {{"star[*]"}, {"star*"}},
      {{"st*"}, {"star*", "starry"}},
      // A stored '\' is a '/' where extraction writes the member.
      {{"back/slash"}, {"back\\slash"}},
      {{"back"}, {"back\\slash"}},
      // One character: a byte that is no UTF-8 (kel_pack on Windows reads it in the ANSI code
      // page, as "é").
      {{"caf?"}, {"caf\xE9"}},
      {{"dup"}, {"dup"}},
      {{"-v", "*.bak", "dup"},
       {"a.bak", "sub/b.bak", "dup"},
       "removed a.bak\nremoved sub/b.bak\nremoved dup\nremoved dup\n"},
      {{"--verbose", "new*"}, {"new\nline"}, "removed new\\x0Aline\n"},
  };
  for (const Case &c : cases) {
    std::string trace;
    for (const std::string &arg : c.args)
      trace += arg + " ";
    SCOPED_TRACE(trace);
    if (c.posixOnly && kWindows)
      continue;
    Sandbox box;
    box.Put("a.dat", Archive(earlier));
    std::vector<std::string> args = {"delete", "a.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectSuccess(Pack(box, args), c.out);
    std::vector<test::Member> kept;
    for (const test::Member &m : earlier)
      if (c.removed.count(m.name) == 0)
        kept.push_back(m);
    EXPECT_TRUE(box.Get("a.dat") == Archive(kept)) << Pack(box, {"list", "a.dat"}).out;
  }

  // A PATTERN that selects nothing changes nothing, though the others select.
  for (const std::vector<std::string> &patterns :
       {std::vector<std::string>{"doc/zstd/*.md"}, {"*.bak", "doc/zstd/*.md"}, {"a.bak/"}}) {
    SCOPED_TRACE(patterns.back());
    Sandbox box;
    box.Put("a.dat", Archive(earlier));
    std::vector<std::string> args = {"delete", "-v", "a.dat"};
    args.insert(args.end(), patterns.begin(), patterns.end());
    ExpectFailure(Pack(box, args), 1, "a.dat: no member matches " + patterns.back());
    EXPECT_TRUE(box.Get("a.dat") == Archive(earlier));
  }
}

// --as NAME stores the file of the PATH before it under NAME, named and checked as a PATH's name.
TEST(PackEdit, AsStoresAFileUnderTheNameGiven) {
  const std::vector<test::Member> earlier = {
      {"data/intro.txt", "intro"}, {"data/logo.bmp", "old logo"}, {"readme", "read me"}};
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<test::Member> stored; // what a.dat then holds
    std::string out = "";
  } cases[] = {
      {"update replaces the member in its place",
       {"update", "-v", "a.dat", "my_logo.bmp", "--as", "data/logo.bmp"},
       {{"data/intro.txt", "intro"}, {"data/logo.bmp", "new logo"}, {"readme", "read me"}},
       "replaced data/logo.bmp\n"},
      {"update adds a new name at the end, and a PATH without --as as it is",
       {"update", "a.dat", "my_logo.bmp", "--as=./data//logo 2.bmp", "my_logo.bmp"},
       {{"data/intro.txt", "intro"},
        {"data/logo.bmp", "old logo"},
        {"readme", "read me"},
        {"data/logo 2.bmp", "new logo"},
        {"my_logo.bmp", "new logo"}}},
      {"-v says what was added and what replaced",
       {"update", "a.dat", "--verbose", "my_logo.bmp", "--as", "new", "in/readme", "--as",
        "readme"},
       {{"data/intro.txt", "intro"},
        {"data/logo.bmp", "old logo"},
        {"readme", "inner"},
        {"new", "new logo"}},
       "replaced readme\nadded new\n"},
      {"create, one PATH renamed among others, -C",
       {"create", "a.dat", "-C", "in", "readme", "--as", "docs/README", "readme"},
       {{"docs/README", "inner"}, {"readme", "inner"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", Archive(earlier));
    box.Put("my_logo.bmp", "new logo");
    box.Put("in/readme", "inner");
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, c.out);
    EXPECT_TRUE(box.Get("a.dat") == Archive(c.stored)) << Pack(box, {"list", "a.dat"}).out;
  }

  // A name that a PATH could not have is refused alike, and nothing is written.
  struct Refusal {
    std::vector<std::string> args; // after "update a.dat"
    int exitCode;
    std::string message;
    bool posixOnly = false;
  } refusals[] = {
      {{"in", "--as", "x"}, 1, "in: is a directory; --as names a single file"},
      {{"my_logo.bmp", "--as", "../up"},
       1,
       "../up: a path with a \"..\" component cannot be stored"},
      {{"my_logo.bmp", "--as", "."},
       1,
       ".: names no member; --as gives a file's whole name in the archive"},
      {{"my_logo.bmp", "--as", "x", "in/readme", "--as", "./x"},
       1,
       "my_logo.bmp and in/readme would both be stored as \"x\""},
      {{"my_logo.bmp", "--as", "data/logo.bmp/x"},
       1,
       "my_logo.bmp: the name \"data/logo.bmp/x\" needs a directory where \"data/logo.bmp\" is "
       "a file"},
      {{"my_logo.bmp", "--as", "a\\b"},
       1,
       "my_logo.bmp: the name \"a\\\\b\" holds a '\\', which kel_unpack reads as a directory "
       "separator",
       true},
      {{"--portable", "my_logo.bmp", "--as", "aux.txt"},
       1,
       "my_logo.bmp: Windows would refuse the name \"aux.txt\""},
      {{"my_logo.bmp", "--as", "x", "--as", "y"},
       64,
       "--as given twice for one PATH; usage: kel_pack update [OPTION]... ARCHIVE PATH... (see "
       "--help)"},
      {{"my_logo.bmp", "--as="},
       64,
       "an empty NAME is no member name; usage: kel_pack update [OPTION]... ARCHIVE PATH... (see "
       "--help)"},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.args.back());
    if (r.posixOnly && kWindows)
      continue;
    Sandbox box;
    box.Put("a.dat", Archive(earlier));
    box.Put("my_logo.bmp", "new logo");
    box.Put("in/readme", "inner");
    std::vector<std::string> args = {"update", "a.dat"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    ExpectFailure(Pack(box, args), r.exitCode, r.message);
    EXPECT_TRUE(box.Get("a.dat") == Archive(earlier));
  }
}

TEST(PackEdit, AnythingWrongLeavesTheArchiveAsItWas) {
  struct Case {
    const char *what;
    std::string archive;
    std::vector<std::string> args;
    std::string errors;
    int exitCode = 1;
  } cases[] = {
      {"a name not in the archive",
       EarlierArchive(),
       {"delete", "a.dat", "earlier", "nope", "gone/x", "nope"},
       "kel_pack: a.dat: no member matches nope\n"
       "kel_pack: a.dat: no member matches gone/x\n"},
      {"a path that cannot be stored",
       EarlierArchive(),
       {"update", "a.dat", "missing", "/ABSOLUTE"},
       "kel_pack: leading '/' removed from member names\n"
       "kel_pack: missing: no such file or directory\n"
       "kel_pack: /ABSOLUTE: no such file or directory\n"},
      {"the archive itself as a path",
       EarlierArchive(),
       {"update", "a.dat", "a.dat"},
       "kel_pack: a.dat: is the archive being written; it cannot hold itself\n"},
      {"a damaged archive",
       EarlierArchive().substr(0, 30),
       {"delete", "a.dat", "earlier"},
       "kel_pack: a.dat: the data of member \"earlier\" (19 bytes at offset 20) runs past the "
       "end of the file (30 bytes); it is left as it is\n"},
      {"no PATTERN",
       EarlierArchive(),
       {"delete", "a.dat"},
       "kel_pack: delete needs an ARCHIVE and at least one PATTERN; usage: kel_pack delete "
       "[OPTION]... ARCHIVE PATTERN... (see --help)\n",
       64},
      {"a PATTERN that selects nothing, beside one that selects",
       EarlierArchive(),
       {"delete", "-v", "a.dat", "earlier", "a\\b"},
       "kel_pack: a.dat: no member matches a\\\\b\n"},
      {"a damaged archive, a file to store under another name",
       EarlierArchive().substr(0, 30),
       {"update", "-v", "a.dat", "logo.bmp", "--as", "earlier"},
       "kel_pack: a.dat: the data of member \"earlier\" (19 bytes at offset 20) runs past the "
       "end of the file (30 bytes); it is left as it is\n"},
      {"a damaged archive, by pattern",
       EarlierArchive().substr(0, 30),
       {"delete", "-v", "a.dat", "*"},
       "kel_pack: a.dat: the data of member \"earlier\" (19 bytes at offset 20) runs past the "
       "end of the file (30 bytes); it is left as it is\n"},
      {"an option of create that delete does not take",
       EarlierArchive(),
       {"delete", "-C", "d", "a.dat", "earlier"},
       "kel_pack: -C is not an option of delete; usage: kel_pack delete [OPTION]... ARCHIVE "
       "PATTERN... (see --help)\n",
       64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    const std::set<std::string> before = box.Tree();
    Result result = Pack(box, c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    if (kRunner.empty()) {
      EXPECT_EQ(result.err, c.errors);
    }
    EXPECT_TRUE(box.Get("a.dat") == c.archive);
    EXPECT_EQ(box.Tree(), before);
  }
}

// Runs that edit one archive at once take turns: each reads the archive the one before it wrote,
// so every change is kept, and the lock file that the runs take turns on under Windows is gone
// when the last of them ends.
TEST(PackEdit, ConcurrentEditsKeepEveryChange) {
  // Built up: GCC 12 warns about "..." + std::to_string(...) here.
  auto numbered = [](const char *prefix, int i) {
    std::string name = prefix;
    name += std::to_string(i);
    return name;
  };
  const int updates = 12, deletes = 5;
  Sandbox box;
  std::vector<test::Member> members = {{"base", "base"}};
  for (int i = 0; i < deletes; ++i)
    members.push_back({numbered("gone", i), "old"});
  box.Put("ar.dat", Archive(members));
  std::vector<pid_t> children;
  std::uint64_t bytes = 4;
  for (int i = 0; i < updates; ++i) {
    box.Put(numbered("f", i), std::string(1000 * (i + 1), static_cast<char>('a' + i)));
    bytes += 1000 * (i + 1);
    children.push_back(Start(box, kPack, {"update", "ar.dat", numbered("f", i)}));
    if (i < deletes)
      children.push_back(Start(box, kPack, {"delete", "ar.dat", numbered("gone", i)}));
  }
  for (pid_t child : children)
    EXPECT_EQ(WaitChild(child), 0);
  const std::string listed = Pack(box, {"list", "ar.dat"}).out;
  std::string archive = box.Get("ar.dat");
  EXPECT_EQ(archive.find("gone"), std::string::npos) << listed;
  for (int i = 0; i < updates; ++i) {
    std::string line(1, ' ');
    line += numbered("f", i);
    line += '\n';
    const std::size_t at = listed.find(line);
    EXPECT_NE(at, std::string::npos) << listed;
    EXPECT_EQ(listed.find(line, at + 1), std::string::npos) << listed;
  }
  std::string total = std::to_string(updates + 1);
  total += " members, ";
  total += std::to_string(bytes);
  EXPECT_NE(listed.find(total + " bytes\n"), std::string::npos) << listed;
  EXPECT_TRUE(PendingNames(box).empty());
  EXPECT_FALSE(box.Has("ar.dat.kel_pack-lock"));
}

// An edit replaces the archive under the name it was given; the archive's other names (hard
// links) keep the old archive, and the edit says so.
TEST(PackEdit, AnArchiveOfTwoNamesIsEditedUnderOneAndSaysSo) {
  const std::vector<std::vector<std::string>> edits = {{"update", "a.dat", "added"},
                                                       {"delete", "a.dat", "earlier"}};
  for (const std::vector<std::string> &edit : edits) {
    SCOPED_TRACE(edit[0]);
    Sandbox box;
    box.Put("a.dat", EarlierArchive());
    box.Put("added", "added");
    fs::create_hard_link(box.Work() / "a.dat", box.Work() / "other.dat");
    Result result = Pack(box, edit);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_ERR(result,
               "kel_pack: a.dat: its other names (hard links) still hold the old archive\n");
    EXPECT_TRUE(box.Get("other.dat") == EarlierArchive());
    EXPECT_FALSE(box.Get("a.dat") == EarlierArchive());
  }
}

// Runs that make an archive not there yet take turns as well: each update of a missing archive
// either makes it or waits and adds to what the one before it made.
TEST(PackEdit, UpdatesOfAMissingArchiveKeepEveryMember) {
  const int rounds = kWindows ? 1 : 3, updates = 20;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Sandbox box;
    std::vector<pid_t> children;
    for (int i = 0; i < updates; ++i) {
      std::string name = "f";
      name += std::to_string(i);
      box.Put(name, name);
      children.push_back(Start(box, kPack, {"update", "new.dat", name}));
    }
    for (pid_t child : children)
      EXPECT_EQ(WaitChild(child), 0);
    const std::string listed = Pack(box, {"list", "new.dat"}).out;
    EXPECT_NE(listed.find(std::to_string(updates) + " members, "), std::string::npos) << listed;
  }
}

// A run that waits for another to finish with the archive says so after a second, once, and
// then goes on: the update that made the archive is kept with its own. The first run is held
// while it writes (and holds the archive's place): its names go to a pipe that is full.
TEST(PackEdit, ARunThatWaitsSaysSo) {
  SKIP_ON_WINDOWS("the first run is held by a full pipe as its standard output");
  Sandbox box;
  std::vector<std::string> first = {"update", "-v", "new.dat"};
  for (int i = 0; i < 200; ++i) {
    std::string name = std::string(100, 'n') + std::to_string(i);
    box.Put(name, "x");
    first.push_back(name);
  }
  box.Put("second", "second");
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // Fill the pipe, so that the first run's names cannot be written until the test reads them.
  const int flags = fcntl(pipe[1], F_GETFL);
  fcntl(pipe[1], F_SETFL, flags | O_NONBLOCK);
  const std::string filler(4096, 'f');
  std::size_t filled = 0;
  while (write(pipe[1], filler.data(), filler.size()) > 0)
    filled += filler.size();
  fcntl(pipe[1], F_SETFL, flags);
  ChildSetup holding;
  holding.directory = box.Work();
  holding.stdoutFd = pipe[1];
  holding.stderrPath = box.Capture() / "first-stderr";
  holding.closeInChild = {pipe[0]};
  std::vector<std::string> command;
  if (!kRunner.empty())
    command.push_back(kRunner);
  command.push_back(kPack);
  command.insert(command.end(), first.begin(), first.end());
  const pid_t held = StartChild(command, holding);
  close(pipe[1]);
  // The first run holds the place once its pending file is open.
  ASSERT_TRUE(AwaitPendingFile(box, held));
  const pid_t waiting = Start(box, kPack, {"update", "new.dat", "second"});
  const std::string said =
      "kel_pack: new.dat: waiting for another kel_pack run to finish with it\n";
  std::string err;
  for (int tries = 0; err != said && tries < 2000; ++tries) {
    usleep(10000);
    err = ReadFile(box.Capture() / "stderr");
  }
  EXPECT_EQ(err, said);
  // Let the first run go on: read what it writes to its end.
  std::string names;
  char buffer[65536];
  for (ssize_t got; (got = read(pipe[0], buffer, sizeof buffer)) > 0;)
    names.append(buffer, static_cast<std::size_t>(got));
  close(pipe[0]);
  EXPECT_EQ(WaitChild(held), 0);
  const Result second = Wait(box, waiting);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.err, said);
  EXPECT_GT(names.size(), filled);
  const std::string listed = Pack(box, {"list", "new.dat"}).out;
  EXPECT_NE(listed.find(" second\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("201 members, "), std::string::npos) << listed;
}

// ---- Long paths ------------------------------------------------------------------------------
// Members, archives and -C directories of about 300 characters, beyond the 260 that Windows takes
// in a path's plain form; on POSIX, a part of a path near the 255 bytes a name may have.

TEST(PackLongPaths, CreateListUpdateAndDeleteReachEveryMember) {
  const std::string deep = DeepMemberPath();
  const std::string wide = WideMemberPath();
  // The warning that create and update give a name of more than 256 characters.
  auto tooLong = [](const std::string &source, const std::string &name) {
    std::string line = "kel_pack: warning: " + source + ": the name \"" + name;
    line += "\" is too long for Windows (" + std::to_string(name.size());
    return line + " characters, more than 256)\n";
  };
  struct Case {
    const char *what;
    std::string archive;   // relative to the work directory
    std::string directory; // the tree's, given with -C; empty: the work directory
  } cases[] = {
      {"members of about 300 characters", "a.dat", ""},
      {"the archive in a directory of 279 characters", LongDirectory() + "/a.dat", ""},
      {"the tree beneath a -C directory of 279 characters", "a.dat", LongDirectory()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const std::string base = c.directory.empty() ? "" : c.directory + "/";
    box.Put(base + deep, "deep");
    box.Put(base + "tree/short", "short");
    box.Put(base + wide, "wide");
    fs::create_directories((box.Work() / c.archive).parent_path());
    std::vector<std::string> options;
    if (!c.directory.empty())
      options = {"-C", c.directory};
    auto edit = [&](const char *command, const std::string &path) {
      std::vector<std::string> args = {command, c.archive};
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(path);
      return Pack(box, args);
    };
    // Stored in byte order of the names, each long one with its warning.
    std::vector<test::Member> stored = {{deep, "deep"}, {"tree/short", "short"}, {wide, "wide"}};
    Result created = edit("create", "tree");
    EXPECT_EQ(created.exitCode, 0);
    EXPECT_ERR(created, tooLong(base + deep, deep) + tooLong(base + wide, wide));
    EXPECT_TRUE(box.Get(c.archive) == Archive(stored)) << Pack(box, {"list", c.archive}).out;
    ExpectSuccess(Pack(box, {"list", c.archive}), Listing(stored));
    box.Put(base + wide, "wide, updated");
    Result updated = edit("update", wide);
    EXPECT_EQ(updated.exitCode, 0);
    EXPECT_ERR(updated, tooLong(base + wide, wide));
    stored[2].data = "wide, updated";
    EXPECT_TRUE(box.Get(c.archive) == Archive(stored)) << Pack(box, {"list", c.archive}).out;
    ExpectSuccess(Pack(box, {"delete", c.archive, deep}), "");
    stored.erase(stored.begin());
    EXPECT_TRUE(box.Get(c.archive) == Archive(stored)) << Pack(box, {"list", c.archive}).out;
    // No pending file, lock file or anything else was left behind.
    for (const std::string &path : box.Tree())
      EXPECT_EQ(path.find(".kel_pack-"), std::string::npos) << path;
  }
}

} // namespace
} // namespace kel::test
