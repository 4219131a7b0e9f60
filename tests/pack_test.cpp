// kel_pack run as a user runs it, in a fresh directory: the archives it creates are listed by it
// and extracted by kel_unpack, and its refusals and failures leave an earlier archive as it was.
// The planning rules (stored names, the directory limit, the progress text) are tested directly.
//
// The programs under test are the Linux builds unless KEL_PACK_EXE and KEL_UNPACK_EXE name
// others. KEL_UNPACK_RUNNER is put in front of both (a Wine wrapper for the Windows builds; it
// drops standard error, so messages are then not compared), and KEL_UNPACK_TARGET=windows leaves
// out the cases that need POSIX files (links, pipes, /proc) or signals.
#include "archive_builder.h"
#include "pack/create.h"
#include "pack/files.h"
#include "sandbox.h"
#include "unpack_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kel::test {
namespace {

using pack::Member;
using pack::PackError;

const std::string kPack = EnvOr("KEL_PACK_EXE", KEL_PACK_PATH);
const std::string kUnpack = EnvOr("KEL_UNPACK_EXE", KEL_UNPACK_PATH);
const std::string kRunner = EnvOr("KEL_UNPACK_RUNNER", "");
const bool kWindows = EnvOr("KEL_UNPACK_TARGET", "") == std::string("windows");

#define SKIP_ON_WINDOWS(why)                                                                       \
  if (kWindows)                                                                                    \
  GTEST_SKIP() << why

// ---- Files and runs --------------------------------------------------------------------------

std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char &c : bytes)
    c = static_cast<char>(generator());
  return bytes;
}

struct RunOptions {
  rlim_t fileSizeLimit = RLIM_INFINITY; // RLIMIT_FSIZE; the program handles SIGXFSZ itself
  std::string directory;                // where it runs, under the work directory
};

pid_t Start(const Sandbox &box, const std::string &program, const std::vector<std::string> &args,
            const RunOptions &options = {}) {
  ChildSetup setup;
  setup.directory = box.Work() / options.directory;
  setup.stdoutPath = box.Capture() / "stdout";
  setup.stderrPath = box.Capture() / "stderr";
  setup.fileSizeLimit = options.fileSizeLimit;
  setup.alarmSeconds = 300;
  std::vector<std::string> command;
  if (!kRunner.empty())
    command.push_back(kRunner);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return StartChild(command, setup);
}

Result Wait(const Sandbox &box, pid_t child) {
  Result result;
  result.exitCode = WaitChild(child);
  result.out = ReadFile(box.Capture() / "stdout");
  result.err = ReadFile(box.Capture() / "stderr");
  return result;
}

Result Pack(const Sandbox &box, const std::vector<std::string> &args,
            const RunOptions &options = {}) {
  return Wait(box, Start(box, kPack, args, options));
}

// Waits until kel_pack has made its pending file, which it does just before copying.
bool AwaitPendingFile(const Sandbox &box) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto &entry : fs::directory_iterator(box.Work()))
      if (entry.path().filename().string().rfind(".kel_pack-", 0) == 0)
        return true;
  }
  return false;
}

// ---- Expected output -------------------------------------------------------------------------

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
  };
  for (const Case &c : cases)
    EXPECT_EQ(pack::StoredName(c.path), c.name) << c.path;

  struct Refusal {
    std::string path;
    std::string message;
  } refusals[] = {
      {"/abs/f", "/abs/f: an absolute path cannot be stored; give one relative to the current "
                 "directory"},
      {"//f", "//f: an absolute path cannot be stored; give one relative to the current "
              "directory"},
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
  EXPECT_NO_THROW(pack::CheckDirectoryLength(members, "a.dat", 15));
  try {
    pack::CheckDirectoryLength(members, "a.dat", 14);
    ADD_FAILURE() << "a directory of 15 bytes passed a limit of 14";
  } catch (const PackError &error) {
    EXPECT_STREQ(error.what(), "a.dat: the directory of 2 names would take 15 bytes; at most 14 "
                               "fit");
  }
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
  box.Put("d/a.dat", "the earlier archive, inside the walked directory");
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
  ExpectSuccess(Pack(box, {"create", "a.dat", "d", "named-link"}), "");
  EXPECT_EQ(box.Get("a.dat"), Archive({{"d/file-link", "reached through a link"},
                                       {"d/real/f", "f"},
                                       {"named-link/file-link", "reached through a link"},
                                       {"named-link/real/f", "f"}}));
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
                                              "         3           43 sub\\c.bin\n"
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

TEST(PackList, GoesOnAfterADamagedOrMissingArchive) {
  Sandbox box;
  box.Put("good.dat", Archive({{"g", "1"}}));
  box.Put("bad.dat", "VXBH" + Le32(0));
  fs::create_directory(box.Work() / "dir.dat");
  const std::string good = "good.dat:\n" + ListLine(1, 14, "g") + "1 member, 1 byte\n";
  Result result = Pack(box, {"list", "good.dat", "bad.dat", "missing.dat", "good.dat"});
  EXPECT_EQ(result.out, good + "\nbad.dat:\n\nmissing.dat:\n\n" + good);
  EXPECT_EQ(result.exitCode, 1);
  if (kRunner.empty()) {
    EXPECT_EQ(result.err, "kel_pack: bad.dat: not a VXBG archive: it does not begin with \"VXBG\"\n"
                          "kel_pack: missing.dat: cannot open: No such file or directory\n");
  }
  result = Pack(box, {"list", "dir.dat"});
  EXPECT_EQ(result.exitCode, 1);
  if (kRunner.empty()) {
    EXPECT_EQ(result.err, "kel_pack: dir.dat: cannot read: Is a directory\n");
  }
}

// ---- Refusals and failures -------------------------------------------------------------------

// A run that must fail leaves the earlier archive as it was and no file behind.
void ExpectArchiveKept(const Sandbox &box, const std::set<std::string> &before) {
  EXPECT_EQ(box.Get("a.dat"), "the earlier archive");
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
      {"absolute path",
       [](Sandbox &box) { box.Put("f", "f"); },
       {"/ABSOLUTE/f"},
       "/ABSOLUTE/f: an absolute path cannot be stored; give one relative to the current "
       "directory"},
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
       "d/a\\b: the name \"d/a\\b\" holds a '\\', which kel_unpack reads as a directory "
       "separator",
       true},
      {"pipe in a walk",
       [](Sandbox &box) {
         box.Put("d/f", "f");
         mkfifo((box.Work() / "d" / "pipe").c_str(), 0644);
       },
       {"d"},
       "d/pipe: not a regular file or a directory; it cannot be stored",
       true},
      {"link that leads nowhere",
       [](Sandbox &box) { box.Link("nowhere", "d/dangling"); },
       {"d"},
       "d/dangling: a symbolic link that leads nowhere cannot be stored",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.posixOnly && kWindows)
      continue;
    Sandbox box;
    box.Put("a.dat", "the earlier archive");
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
  box.Put("a.dat", "the earlier archive");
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
    box.Put("a.dat", "the earlier archive");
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
    box.Put("a.dat", "the earlier archive");
    box.Put("big", "");
    fs::resize_file(box.Work() / "big", size);
    const std::set<std::string> before = box.Tree();
    pid_t child = Start(box, kPack, {"create", "a.dat", "big"});
    ASSERT_TRUE(AwaitPendingFile(box));
    kill(child, SIGSTOP);
    c.change(box.Work() / "big");
    kill(child, SIGCONT);
    ExpectFailure(Wait(box, child), 1,
                  "big: changed size while it was read (268435456 bytes were expected)");
    ExpectArchiveKept(box, before);
  }
}

TEST(PackFailures, AnInterruptRemovesThePendingFile) {
  SKIP_ON_WINDOWS("stops the process with signals");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Sandbox box;
    box.Put("a.dat", "the earlier archive");
    box.Put("big", "");
    fs::resize_file(box.Work() / "big", std::uint64_t{256} << 20);
    const std::set<std::string> before = box.Tree();
    pid_t child = Start(box, kPack, {"create", "a.dat", "big"});
    ASSERT_TRUE(AwaitPendingFile(box));
    kill(child, SIGSTOP);
    kill(child, signal);
    kill(child, SIGCONT);
    EXPECT_EQ(Wait(box, child).exitCode, 128 + signal);
    ExpectArchiveKept(box, before);
  }
}

// ---- The archive file ------------------------------------------------------------------------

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
  box.Put("real/r.dat", "earlier");
  box.Link("real/r.dat", "link.dat");
  ExpectSuccess(Pack(box, {"create", "link.dat", "f"}), "");
  EXPECT_TRUE(fs::is_symlink(box.Work() / "link.dat"));
  EXPECT_EQ(box.Get("real/r.dat"), Archive({{"f", "changed"}}));
  EXPECT_EQ(box.Tree(), (std::set<std::string>{"a.dat", "f", "link.dat", "real", "real/r.dat"}));
}

// ---- Command line ----------------------------------------------------------------------------

TEST(PackCommandLine, WrongUsageGivesOneLineAndStatus64) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "no command given; usage: kel_pack create|list ... (see --help)"},
      {{"extract", "a.dat"},
       "unknown command 'extract'; usage: kel_pack create|list ... (see "
       "--help)"},
      {{"create"},
       "create needs an ARCHIVE and at least one PATH; usage: kel_pack create "
       "ARCHIVE PATH... (see --help)"},
      {{"create", "a.dat"},
       "create needs an ARCHIVE and at least one PATH; usage: kel_pack "
       "create ARCHIVE PATH... (see --help)"},
      {{"create", "-v", "a.dat", "f"},
       "unknown option '-v'; usage: kel_pack create ARCHIVE "
       "PATH... (see --help)"},
      {{"list"}, "list needs at least one ARCHIVE; usage: kel_pack list ARCHIVE... (see --help)"},
      {{"list", "--", ""},
       "an empty name is no file; usage: kel_pack list ARCHIVE... (see "
       "--help)"},
      {{"list", "a.dat", "--all"},
       "unknown option '--all'; usage: kel_pack list ARCHIVE... (see "
       "--help)"},
  };
  Sandbox box;
  box.Put("f", "f");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(nothing)" : c.args[0]);
    ExpectFailure(Pack(box, c.args), 64, c.message);
  }
  EXPECT_EQ(box.Tree(), std::set<std::string>{"f"});

  // After "--" a name may begin with '-'; a lone "-" is a name.
  box.Put("-v", "dash");
  ExpectSuccess(Pack(box, {"create", "--", "-a.dat", "-v"}), "");
  ExpectSuccess(Pack(box, {"list", "--", "-a.dat"}), ListLine(4, 15, "-v") + "1 member, 4 bytes\n");
  ExpectFailure(Pack(box, {"list", "-"}), 1, "-: cannot open: No such file or directory", "");
}

TEST(PackCommandLine, HelpForTheProgramAndEachCommand) {
  Sandbox box;
  struct Case {
    std::vector<std::string> args;
    const char *begins;
  } cases[] = {
      {{"--help"}, "Usage: kel_pack create ARCHIVE PATH...\n       kel_pack list ARCHIVE...\n"},
      {{"-h"}, "Usage: kel_pack create ARCHIVE PATH...\n       kel_pack list ARCHIVE...\n"},
      {{"create", "--help"}, "Usage: kel_pack create ARCHIVE PATH...\n\nWrites ARCHIVE"},
      {{"create", "a.dat", "f", "-h"}, "Usage: kel_pack create ARCHIVE PATH...\n\nWrites ARCHIVE"},
      {{"list", "--help"}, "Usage: kel_pack list ARCHIVE...\n\nShows one line per member"},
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
                                            std::chrono::milliseconds pause) {
  std::vector<std::string> command = {kPack};
  command.insert(command.end(), args.begin(), args.end());
  int terminal = -1;
  ChildSetup setup;
  setup.directory = box.Work();
  setup.terminal = &terminal;
  setup.alarmSeconds = 300;
  pid_t child = StartChild(command, setup);
  if (pause.count() > 0 && AwaitPendingFile(box)) {
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(pause);
    kill(child, SIGCONT);
  }
  std::string received;
  char buffer[4096];
  while (true) {
    ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break; // EIO once the child has gone
    received.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  return {received, WaitChild(child)};
}

TEST(PackProgress, ShownOnATerminalOnlyForWorkOfMoreThanASecond) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX fixture");
  Sandbox box;
  box.Put("small", "quick");
  auto [quick, quickStatus] = PackOnATerminal(box, {"create", "q.dat", "small"}, {});
  EXPECT_EQ(quick, "");
  EXPECT_EQ(quickStatus, 0);

  box.Put("big", "");
  fs::resize_file(box.Work() / "big", std::uint64_t{256} << 20);
  auto [slow, slowStatus] =
      PackOnATerminal(box, {"create", "s.dat", "small", "big"}, std::chrono::milliseconds(1300));
  EXPECT_EQ(slowStatus, 0);
  // Updated in place with a carriage return; the last state stays on its line.
  EXPECT_EQ(slow.rfind("\rkel_pack: ", 0), 0u) << slow;
  EXPECT_TRUE(slow.ends_with("\rkel_pack: 256.0 MiB of 256.0 MiB, 2 of 2 members\r\n")) << slow;
  EXPECT_EQ(fs::file_size(box.Work() / "s.dat"), 8u + 10 + 8 + 5 + (std::uint64_t{256} << 20));
}

} // namespace
} // namespace kel::test
