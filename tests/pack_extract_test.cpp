// kel_pack extract, check and list --mask, run as a user runs them in a fresh directory: archives
// made by kel_pack itself (or byte by byte for damage and unsafe names) are extracted, checked and
// compared with what kel_unpack selects.
#include "archive_builder.h"
#include "long_paths.h"
#include "pack/extract.h"
#include "pack_harness.h"
#include "sandbox.h"
#include "unpack_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kel::test {
namespace {

// The files beneath `directory` of the work directory, by their paths relative to it.
std::set<std::string> FilesUnder(const Sandbox &box, const std::string &directory) {
  std::set<std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(box.Work() / directory))
    if (!entry.is_directory())
      files.insert(entry.path().lexically_relative(box.Work() / directory).string());
  return files;
}

// ---- extract ---------------------------------------------------------------------------------

TEST(PackExtract, RoundTripOfATreeIntoANewDirectoryIsByteForByte) {
  const std::vector<Member> tree = {
      {"tree/a/b/c/deep.txt", "deep"},
      {"tree/empty", ""},
      {"tree/with space/100% sure;'$ ~.txt", "odd"},
      // The Windows build names files through the ANSI interface, so there the name is stored
      // in the ANSI code page and -v shows those bytes; the test keeps to ASCII there.
      {kWindows ? "tree/odd #@!.bin" : "tree/utf-8 \xC3\xA9t\xC3\xA9.bin", RandomBytes(1000, 1)},
      {"tree/big/aligned", RandomBytes(3 * 61440 + 7, 2)},
      {"tree/big/unaligned", RandomBytes(200001, 3)},
      {"tree/edge/61440", RandomBytes(61440, 4)},
      {"tree/edge/61441", RandomBytes(61441, 5)},
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    RunOptions options;
  } cases[] = {
      {"from the file, -C", {"extract", "a.dat", "-C", "out", "-v"}, {}},
      {"from the file, in the current directory", {"extract", "../a.dat", "-v"}, {"out"}},
      {"from standard input", {"extract", "-", "-v", "-C", "out"}, {}},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    for (const Member &m : tree)
      box.Put(m.name, m.data);
    Result created = Pack(box, {"create", "a.dat", "tree"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    fs::create_directory(box.Work() / "out");
    if (c.args[1] == "-")
      c.options.input = box.Work() / "a.dat";
    Result result = Pack(box, c.args, c.options);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_ERR(result, "");
    std::set<std::string> expected, shown;
    std::string listed;
    for (const Member &m : tree) {
      expected.insert(m.name);
      EXPECT_EQ(box.Get("out/" + m.name), m.data) << m.name;
    }
    for (std::size_t at = 0; at < result.out.size();) {
      std::size_t end = result.out.find('\n', at);
      shown.insert(result.out.substr(at, end - at));
      at = end + 1;
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(FilesUnder(box, "out"), expected);
  }
}

// The names that a listing shows: each line but the count holds the size in 10 columns, the
// offset in 12, then the name.
std::set<std::string> ListedNames(const std::string &listing) {
  std::set<std::string> names;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 24 && line.find(" member") == std::string::npos)
      names.insert(line.substr(24));
  return names;
}

// Lists an archive of `members`, then extracts it into out/, with `options` and then `args` after
// the command word and the archive: list shows the names `shown`, extract writes the files
// `written`, and each reports `unmatched` (then status 1).
void ExpectListedAndExtracted(const std::vector<Member> &members,
                              const std::vector<std::string> &options,
                              const std::vector<std::string> &selection,
                              const std::set<std::string> &shown,
                              const std::set<std::string> &written, const std::string &unmatched) {
  std::string trace;
  for (const std::string &arg : selection)
    trace += arg + " ";
  SCOPED_TRACE(trace);
  Sandbox box;
  box.Put("a.dat", Archive(members));
  fs::create_directory(box.Work() / "out");
  std::vector<std::string> args = {"list"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back("a.dat");
  args.insert(args.end(), selection.begin(), selection.end());
  Result listed = Pack(box, args);
  EXPECT_EQ(ListedNames(listed.out), shown);
  EXPECT_EQ(listed.exitCode, unmatched.empty() ? 0 : 1);
  EXPECT_ERR(listed, unmatched);
  args[0] = "extract";
  args.insert(args.end(), {"-C", "out"});
  Result extracted = Pack(box, args);
  EXPECT_EQ(FilesUnder(box, "out"), written);
  EXPECT_EQ(extracted.exitCode, unmatched.empty() ? 0 : 1);
  EXPECT_ERR(extracted, unmatched);
}

TEST(PackSelect, PatternsSelectNamesAndDirectoriesAsAShellMatchesFiles) {
  const std::vector<Member> members = {
      {"doc/zstd/README", "1"},
      {"doc/zstd/NEWS.Debian.gz", "2"},
      {"doc/zstd/copyright", "3"},
      {"doc/zstd/examples/a.c", "4"},
      {"doc/zstdx/x", "5"},
      {"doc/zlib/copyright", "6"},
      {"doc/zlib/changelog.gz", "7"},
      {"copyright", "8"},
      {"top.gz", "9"},
      {"a[1].txt", "10"},
  };
  const std::set<std::string> zstd = {"doc/zstd/README", "doc/zstd/NEWS.Debian.gz",
                                      "doc/zstd/copyright", "doc/zstd/examples/a.c"};
  std::set<std::string> all;
  for (const Member &m : members)
    all.insert(m.name);
  struct Case {
    std::vector<std::string> args; // after the archive
    std::set<std::string> selected;
    std::string unmatched; // the error lines for what selected nothing
  } cases[] = {
      {{}, all, ""},
      {{"*.gz"}, {"doc/zstd/NEWS.Debian.gz", "doc/zlib/changelog.gz", "top.gz"}, ""},
      {{"*copyright*"}, {"doc/zstd/copyright", "doc/zlib/copyright", "copyright"}, ""},
      {{"copyright"}, {"doc/zstd/copyright", "doc/zlib/copyright", "copyright"}, ""},
      {{"doc/*/copyright"}, {"doc/zstd/copyright", "doc/zlib/copyright"}, ""},
      // A directory that matches is selected with everything under it.
      {{"doc/zstd/*"}, zstd, ""},
      {{"doc/zstd"}, zstd, ""},
      {{"doc/zstd/"}, zstd, ""},
      {{"zstd"}, zstd, ""},
      {{"d?c/zli[a-z]"}, {"doc/zlib/copyright", "doc/zlib/changelog.gz"}, ""},
      {{"*"}, all, ""},
      // '[' and ']' taken as themselves, escaped or in a set; on Windows, where '\\' separates
      // parts, only in a set.
      {{"a\\[1\\].txt"},
       kWindows ? std::set<std::string>{} : std::set<std::string>{"a[1].txt"},
       kWindows ? "kel_pack: a.dat: no member matches a\\[1\\].txt\n" : ""},
      {{"a[[]1].txt"}, {"a[1].txt"}, ""},
      // On Windows '\\' separates the parts of a PATTERN, a MASK and --exclude as '/' does;
      // elsewhere the messages show it escaped.
      {{"doc\\zstd"},
       kWindows ? zstd : std::set<std::string>{},
       kWindows ? "" : "kel_pack: a.dat: no member matches doc\\\\zstd\n"},
      {{"-m", "doc\\zstd\\*.*"},
       kWindows ? zstd : std::set<std::string>{},
       kWindows ? "" : "kel_pack: a.dat: no member matches doc\\\\zstd\\\\*.*\n"},
      {{"doc\\zstd\\", "--exclude", "doc\\zstd\\examples"},
       kWindows ? std::set<std::string>{"doc/zstd/README", "doc/zstd/NEWS.Debian.gz",
                                        "doc/zstd/copyright"}
                : std::set<std::string>{},
       kWindows ? "" : "kel_pack: a.dat: no member matches doc\\\\zstd\\\\\n"},
      // kel_unpack's masks keep their own rule: "*.gz" compares the part after the first dot.
      {{"--mask", "*.gz"}, {"doc/zlib/changelog.gz", "top.gz"}, ""},
      {{"README", "-m", "*.GZ"}, {"doc/zstd/README", "doc/zlib/changelog.gz", "top.gz"}, ""},
      // What selects nothing is reported at the end, after the rest is done.
      {{"*.gz", "doc/zst", "-m", "*.zip"},
       {"doc/zstd/NEWS.Debian.gz", "doc/zlib/changelog.gz", "top.gz"},
       "kel_pack: a.dat: no member matches doc/zst\nkel_pack: a.dat: no member matches *.zip\n"},
      {{"README.*"}, {}, "kel_pack: a.dat: no member matches README.*\n"},
      // --exclude leaves out what it would select as a PATTERN, whatever else selects it, and
      // what it leaves out counts for no PATTERN.
      {{"--exclude", "*.gz", "--exclude=zstd"},
       {"doc/zstdx/x", "doc/zlib/copyright", "copyright", "a[1].txt"},
       ""},
      {{"doc/zstd", "--exclude", "examples"},
       {"doc/zstd/README", "doc/zstd/NEWS.Debian.gz", "doc/zstd/copyright"},
       ""},
      {{"*.gz", "--exclude", "doc"}, {"top.gz"}, ""},
      {{"doc/zlib", "--exclude", "doc"}, {}, "kel_pack: a.dat: no member matches doc/zlib\n"},
  };
  for (const Case &c : cases)
    ExpectListedAndExtracted(members, {}, c.args, c.selected, c.selected, c.unmatched);
}

// A PATTERN, --exclude and --mask see the path that extraction writes a member to: a stored '\\'
// is a '/' there on every system. A PATTERN ending in '/' selects through a directory only, never
// a file of that name; '?' and a set take one character of UTF-8.
TEST(PackSelect, SelectionSeesThePathExtractionWrites) {
  const std::vector<Member> members = {
      {"dir\\one", "1"},    {"doc", "2"},          {"docs/readme", "3"}, {"secret/key", "4"},
      {"keep/secret", "5"}, {"\xC3\xA9.txt", "6"}, {"x.txt", "7"},       {"]", "8"},
  };
  std::set<std::string> all;
  for (const Member &m : members)
    all.insert(m.name);
  auto allBut = [&all](std::set<std::string> left) {
    std::set<std::string> rest;
    for (const std::string &name : all)
      if (left.count(name) == 0)
        rest.insert(name);
    return rest;
  };
  struct Case {
    std::vector<std::string> args;  // after the archive
    std::set<std::string> selected; // stored names
    std::string unmatched = "";     // the error lines for what selected nothing
  } cases[] = {
      {{"dir"}, {"dir\\one"}},
      {{"dir/*"}, {"dir\\one"}},
      {{"dir/one"}, {"dir\\one"}},
      {{"dir/"}, {"dir\\one"}},
      {{"one"}, {"dir\\one"}},
      {{"--exclude", "dir"}, allBut({"dir\\one"})},
      {{"--exclude", "dir/"}, allBut({"dir\\one"})},
      {{"-m", "dir/*.*"}, {"dir\\one"}},
      {{"-m", "*.*", "--exclude", "one"}, allBut({"dir\\one"})},
      // As list shows it, it selects too.
      {{"dir\\\\one"}, {"dir\\one"}},
      // A '/' at the end: a directory and what it holds, never a file of that name.
      {{"doc"}, {"doc"}},
      {{"doc/"}, {}, "kel_pack: a.dat: no member matches doc/\n"},
      {{"docs/"}, {"docs/readme"}},
      {{"secret/"}, {"secret/key"}},
      {{"secret"}, {"secret/key", "keep/secret"}},
      {{"--exclude", "secret/"}, allBut({"secret/key"})},
      {{"--exclude", "secret"}, allBut({"secret/key", "keep/secret"})},
      {{"*/"}, {"dir\\one", "docs/readme", "secret/key", "keep/secret"}},
      // One character of UTF-8.
      {{"?.txt"}, {"\xC3\xA9.txt", "x.txt"}},
      {{"[\xC3\xA0-\xC3\xBC].*"}, {"\xC3\xA9.txt"}},
      {{"[!x].txt"}, {"\xC3\xA9.txt"}},
      // A ']' in a set: first, or after '\' (which escapes nothing on Windows).
      {{"[]]"}, {"]"}},
      {{"[\\]]"},
       kWindows ? std::set<std::string>{} : std::set<std::string>{"]"},
       kWindows ? "kel_pack: a.dat: no member matches [\\]]\n" : ""},
  };
  for (const Case &c : cases) {
    // As list shows each name (a backslash doubled), and where extract writes it (as '/').
    std::set<std::string> shown, written;
    for (const std::string &name : c.selected) {
      std::string asShown, asWritten;
      for (char byte : name) {
        asShown += byte == '\\' ? std::string("\\\\") : std::string(1, byte);
        asWritten += byte == '\\' ? '/' : byte;
      }
      shown.insert(asShown);
      written.insert(asWritten);
    }
    // The names are UTF-8 (on Windows the default would be the ANSI code page).
    ExpectListedAndExtracted(members, {"--charset", "UTF-8"}, c.args, shown, written, c.unmatched);
  }

  // create's --exclude alike: with a '/' at its end it leaves out a directory, not a file.
  struct Walk {
    std::string exclude;
    std::vector<Member> stored;
  } walks[] = {
      {"secret/", {{"src/keep/secret", "file"}, {"src/x", "x"}}},
      {kWindows ? "secret\\" : "secret/", {{"src/keep/secret", "file"}, {"src/x", "x"}}},
      {"secret", {{"src/x", "x"}}},
      {"src/secret/", {{"src/keep/secret", "file"}, {"src/x", "x"}}},
      {"keep/secret/", {{"src/keep/secret", "file"}, {"src/secret/key", "key"}, {"src/x", "x"}}},
  };
  for (const Walk &w : walks) {
    SCOPED_TRACE(w.exclude);
    Sandbox box;
    box.Put("src/secret/key", "key");
    box.Put("src/keep/secret", "file");
    box.Put("src/x", "x");
    Result created = Pack(box, {"create", "a.dat", "--exclude", w.exclude, "src"});
    EXPECT_EQ(created.exitCode, 0);
    EXPECT_TRUE(box.Get("a.dat") == Archive(w.stored)) << Pack(box, {"list", "a.dat"}).out;
  }
}

// Each refusal and failure: the message, the status, what is left at the member's path, and that
// the members after it are still extracted.
TEST(PackExtract, RefusalsAndFailuresAreReportedAndTheRestGoesOn) {
  SKIP_ON_WINDOWS("links, modes and file size limits are POSIX fixtures");
  const std::string big = RandomBytes(100000, 7);
  struct Case {
    const char *what;
    std::string member; // stored name of the refused member
    std::string data = "new";
    std::vector<std::string> options = {};            // after "extract a.dat -C out"
    std::function<void(const Sandbox &)> before = {}; // the fixture in out/
    std::string message = {}; // after "kel_pack: a.dat: NAME: "; empty: none
    int exitCode = 1;
    std::string leftPath = {};                // relative to out/; checked when not empty
    std::optional<std::string> leftData = {}; // what it holds afterwards; nothing: missing
    rlim_t fileSizeLimit = RLIM_INFINITY;
  } cases[] = {
      {.what = "absolute name",
       .member = "/etc/kel_test_abs",
       .message = "unsafe name; not extracted"},
      {.what = "parent part",
       .member = "../outside.txt",
       .message = "unsafe name; not extracted",
       .leftPath = "../outside.txt"},
      {.what = "link as a directory part",
       .member = "lnk/x",
       .before =
           [](const Sandbox &box) {
             fs::create_directories(box.Work() / "elsewhere");
             box.Link("../elsewhere", "out/lnk");
           },
       .message = "a directory on its path is a symbolic link; not extracted",
       .leftPath = "../elsewhere/x"},
      {.what = "existing file with -k",
       .member = "old.txt",
       .options = {"-k"},
       .before = [](const Sandbox &box) { box.Put("out/old.txt", "old"); },
       .message = "exists, left as it is",
       .leftPath = "old.txt",
       .leftData = "old"},
      {.what = "existing file with --skip-old-files",
       .member = "old.txt",
       .options = {"--skip-old-files"},
       .before = [](const Sandbox &box) { box.Put("out/old.txt", "old"); },
       .exitCode = 0,
       .leftPath = "old.txt",
       .leftData = "old"},
      {.what = "existing file without options is replaced",
       .member = "old.txt",
       .before = [](const Sandbox &box) { box.Put("out/old.txt", "old"); },
       .exitCode = 0,
       .leftPath = "old.txt",
       .leftData = "new"},
      {.what = "read-only file",
       .member = "ro.txt",
       .before =
           [](const Sandbox &box) {
             box.Put("out/ro.txt", "kept");
             fs::permissions(box.Work() / "out/ro.txt", fs::perms::owner_read);
           },
       .message = "cannot create: Permission denied",
       .leftPath = "ro.txt",
       .leftData = "kept"},
      {.what = "existing directory",
       .member = "dir",
       .before = [](const Sandbox &box) { fs::create_directories(box.Work() / "out/dir"); },
       .message = "cannot create: Is a directory"},
      {.what = "a name longer than a directory entry takes fails at naming the file",
       .member = std::string(300, 'n'),
       .message = "cannot create: File name too long"},
      {.what = "full disk mid-member leaves no half file",
       .member = "big.bin",
       .data = big,
       .message = "cannot write: File too large",
       .leftPath = "big.bin",
       .fileSizeLimit = 50000},
      {.what = "full disk mid-member keeps the file that was there",
       .member = "big.bin",
       .data = big,
       .before = [](const Sandbox &box) { box.Put("out/big.bin", "old"); },
       .message = "cannot write: File too large",
       .leftPath = "big.bin",
       .leftData = "old",
       .fileSizeLimit = 50000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", Archive({{"first.txt", "1"}, {c.member, c.data}, {"last.txt", "2"}}));
    fs::create_directory(box.Work() / "out");
    if (c.before)
      c.before(box);
    std::vector<std::string> args = {"extract", "a.dat", "-C", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunOptions options;
    options.fileSizeLimit = c.fileSizeLimit;
    Result result = Pack(box, args, options);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.out, "");
    EXPECT_ERR(result,
               c.message.empty() ? "" : "kel_pack: a.dat: " + c.member + ": " + c.message + "\n");
    EXPECT_EQ(box.Get("out/first.txt"), "1");
    EXPECT_EQ(box.Get("out/last.txt"), "2");
    if (!c.leftPath.empty()) {
      EXPECT_EQ(box.Has("out/" + c.leftPath), c.leftData.has_value());
      if (c.leftData) {
        EXPECT_EQ(box.Get("out/" + c.leftPath), *c.leftData);
      }
    }
    EXPECT_EQ(box.Get("a.dat"),
              Archive({{"first.txt", "1"}, {c.member, c.data}, {"last.txt", "2"}}));
  }
}

TEST(PackExtract, TheArchiveItselfIsNeverATarget) {
  SKIP_ON_WINDOWS("the link to the archive is a POSIX fixture");
  Sandbox box;
  const std::string archive = Archive({{"a.dat", "overwritten"}, {"after", "x"}});
  box.Put("a.dat", archive);
  box.Link("a.dat", "alias");
  Result result = Pack(box, {"extract", "a.dat"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_ERR(result, "kel_pack: a.dat: a.dat: it is the archive being read; not extracted\n");
  EXPECT_EQ(box.Get("a.dat"), archive);
  EXPECT_EQ(box.Get("after"), "x");
}

// A file on standard input is the archive, and the files standard output and standard error go
// to belong to the run: no member replaces any of them.
TEST(PackExtract, NoMemberReplacesAFileOfTheRunItself) {
  SKIP_ON_WINDOWS("the streams are set up as files of the work directory by fork");
  Sandbox box;
  const std::string archive = Archive({{"a.dat", "member a"},
                                       {"out.log", "member out"},
                                       {"err.log", "member err"},
                                       {"after", "x"}});
  box.Put("a.dat", archive);
  ChildSetup setup;
  setup.directory = box.Work();
  setup.stdinPath = box.Work() / "a.dat";
  setup.stdoutPath = box.Work() / "out.log";
  setup.stderrPath = box.Work() / "err.log";
  EXPECT_EQ(WaitChild(StartChild({kPack, "extract", "-", "-v"}, setup)), 1);
  EXPECT_EQ(box.Get("a.dat"), archive);
  EXPECT_EQ(box.Get("out.log"), "after\n");
  EXPECT_EQ(box.Get("err.log"),
            "kel_pack: -: a.dat: it is the archive being read; not extracted\n"
            "kel_pack: -: out.log: it is where this run's output goes; not extracted\n"
            "kel_pack: -: err.log: it is where this run's output goes; not extracted\n");
  EXPECT_EQ(box.Get("after"), "x");
}

// On Windows the files of the run's streams are known by their identity alone: the command prompt
// opens those of `> out.log 2> err.log` without keeping others out of them, and a POSIX parent
// (this test, under Wine) opens them outside any sharing rule. As on POSIX, no member replaces
// them.
TEST(PackExtract, NoMemberReplacesTheFilesOfTheRunsStreamsOnWindows) {
  if (!kWindows)
    GTEST_SKIP() << "the command prompt is Windows'";
  Sandbox box;
  box.Put("a.dat", Archive({{"OUT.LOG", "member out"}, {"err.log", "member err"}, {"after", "x"}}));
  ChildSetup setup;
  setup.directory = box.Work();
  setup.stdoutPath = box.Capture() / "stdout";
  setup.stderrPath = box.Capture() / "stderr";
  EXPECT_EQ(WaitChild(StartChild(
                ThroughCommandPrompt(kRunner, kPack,
                                     {"extract", "-v", "a.dat", ">", "out.log", "2>", "err.log"}),
                setup)),
            1);
  EXPECT_EQ(box.Get("out.log"), "after\n");
  EXPECT_EQ(box.Get("err.log"),
            "kel_pack: a.dat: OUT.LOG: it is where this run's output goes; not extracted\n"
            "kel_pack: a.dat: err.log: it is where this run's output goes; not extracted\n");
  EXPECT_EQ(box.Get("after"), "x");

  // Standard output opened by this test (the runner sends standard error elsewhere).
  Sandbox posix;
  posix.Put("a.dat", Archive({{"OUT.LOG", "member out"}, {"after", "x"}}));
  setup.directory = posix.Work();
  setup.stdoutPath = posix.Work() / "out.log";
  EXPECT_EQ(WaitChild(StartChild({kRunner, kPack, "extract", "-v", "a.dat"}, setup)), 1);
  EXPECT_EQ(posix.Get("out.log"), "after\n");
  EXPECT_EQ(posix.Get("after"), "x");
}

// list, check and extract of "-" would wait for a user to type an archive: refused at once.
TEST(PackExtract, AnArchiveIsNeverReadFromATerminal) {
  SKIP_ON_WINDOWS("a pseudo-terminal is a POSIX fixture");
  for (const char *command : {"list", "check", "extract"}) {
    SCOPED_TRACE(command);
    Sandbox box;
    int terminal = -1;
    ChildSetup setup;
    setup.directory = box.Work();
    setup.terminal = &terminal;
    setup.alarmSeconds = 20;
    pid_t child = StartChild({kPack, command, "-"}, setup);
    std::string shown = ReadTerminal(terminal);
    close(terminal);
    EXPECT_EQ(WaitChild(child), 1);
    EXPECT_EQ(shown,
              "kel_pack: -: standard input is a terminal; an archive is not read from one\r\n");
  }
}

// A name Windows cannot hold or would write under another name is refused there as any unsafe
// name is, and extracted elsewhere; the members after it follow.
TEST(PackExtract, NamesWindowsRefusesAreRefusedOnlyThere) {
  Sandbox box;
  box.Put("a.dat", Archive({{"what?", "1"}, {"dot.", "2"}, {"blank ", "3"}, {"fine", "4"}}));
  Result result = Pack(box, {"extract", "a.dat"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(box.Get("fine"), "4");
  if (kWindows) {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_ERR(result, "kel_pack: a.dat: what?: unsafe name; not extracted\n"
                       "kel_pack: a.dat: dot.: unsafe name; not extracted\n"
                       "kel_pack: a.dat: blank : unsafe name; not extracted\n");
    EXPECT_EQ(box.Tree(), (std::set<std::string>{"a.dat", "fine"}));
  } else {
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_ERR(result, "");
    EXPECT_EQ(box.Get("what?"), "1");
    EXPECT_EQ(box.Get("dot."), "2");
    EXPECT_EQ(box.Get("blank "), "3");
  }
}

TEST(PackExtract, ANameStoredTwiceEndsAsTheLaterCopyOrWithKTheFirst) {
  Sandbox box;
  box.Put("a.dat", Archive({{"same", "first"}, {"same", "later"}}));
  fs::create_directories(box.Work() / "plain");
  fs::create_directories(box.Work() / "keep");
  EXPECT_EQ(Pack(box, {"extract", "a.dat", "-C", "plain"}).exitCode, 0);
  EXPECT_EQ(box.Get("plain/same"), "later");
  Result kept = Pack(box, {"extract", "a.dat", "-k", "-C", "keep"});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_ERR(kept, "kel_pack: a.dat: same: exists, left as it is\n");
  EXPECT_EQ(box.Get("keep/same"), "first");
}

// A member whose name the file system takes for the file an earlier member of another name was
// written to is not written over it; the earlier member keeps its file, and a later copy of the
// earlier name still replaces it. Windows (and Wine) also ignores letter case.
TEST(PackExtract, TwoNamesOfOneFileKeepTheEarlierMember) {
  struct Case {
    const char *what;
    std::vector<Member> members; // the archive holds "after" behind them
    std::string listed;          // -v: the members written, each on its line
    std::string errors;
    std::map<std::string, std::string> files; // what the directory "out" holds
  };
  const std::string refused = "kel_pack: a.dat: ./x: is the same file here as x; not extracted\n";
  const std::vector<Case> cases = {
      {"a \"./\" part",
       {{"x", "1"}, {"./x", "2"}, {"x", "3"}, {"./x", "4"}},
       "x\nx\nafter\n",
       refused + refused,
       {{"x", "3"}, {"after", "a"}}},
      {"a doubled separator",
       {{"d/x", "1"}, {"d//x", "2"}},
       "d/x\nafter\n",
       "kel_pack: a.dat: d//x: is the same file here as d/x; not extracted\n",
       {{"d/x", "1"}, {"after", "a"}}},
      {"letter case",
       {{"case/README.txt", "upper"}, {"case/readme.txt", "lower"}},
       kWindows ? "case/README.txt\nafter\n" : "case/README.txt\ncase/readme.txt\nafter\n",
       kWindows ? "kel_pack: a.dat: case/readme.txt: is the same file here as case/README.txt; "
                  "not extracted\n"
                : "",
       kWindows ? std::map<std::string, std::string>{{"case/README.txt", "upper"}, {"after", "a"}}
                : std::map<std::string, std::string>{{"case/README.txt", "upper"},
                                                     {"case/readme.txt", "lower"},
                                                     {"after", "a"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::vector<Member> members = c.members;
    members.push_back({"after", "a"});
    box.Put("a.dat", Archive(members));
    fs::create_directories(box.Work() / "out");
    Result result = Pack(box, {"extract", "-v", "a.dat", "-C", "out"});
    EXPECT_EQ(result.exitCode, c.errors.empty() ? 0 : 1);
    EXPECT_EQ(result.out, c.listed);
    EXPECT_ERR(result, c.errors);
    std::set<std::string> expected;
    for (const auto &[path, data] : c.files) {
      expected.insert(path);
      EXPECT_EQ(box.Get("out/" + path), data) << path;
    }
    EXPECT_EQ(FilesUnder(box, "out"), expected);
  }
}

// Called twice in one process, the extraction reads each archive's own bytes: the data of a
// small member comes from a read-ahead buffer, which belongs to one extraction.
TEST(PackExtract, TwoArchivesInOneProcessEachGiveTheirOwnBytes) {
  Sandbox box;
  box.Put("one.dat", Archive({{"m", "one"}, {"n", "1"}}));
  box.Put("two.dat", Archive({{"m", "two"}, {"n", "2"}}));
  for (const std::string archive : {"one", "two"}) {
    fs::create_directories(box.Work() / archive);
    pack::ExtractOptions options;
    options.directory = (box.Work() / archive).string();
    pack::Diagnostics diagnostics;
    pack::ExtractArchive((box.Work() / (archive + ".dat")).string(), options, diagnostics);
    EXPECT_EQ(diagnostics.Errors(), 0u);
  }
  EXPECT_EQ(box.Get("one/m") + box.Get("one/n"), "one1");
  EXPECT_EQ(box.Get("two/m") + box.Get("two/n"), "two2");
}

TEST(PackExtract, ADamagedArchiveIsExtractedUpToTheDamage) {
  struct Case {
    const char *what;
    std::string archive;
    bool fromStandardInput;
    std::string damage;
  } cases[] = {
      {"data cut short, file", Archive(Entry("ok", 1) + Entry("cut", 10), "Kshort"), false,
       "the data of member \"cut\" (10 bytes at offset 24) runs past the end of the file (29 "
       "bytes)"},
      {"data cut short, stream", Archive(Entry("ok", 1) + Entry("cut", 10), "Kshort"), true,
       "the data of member \"cut\" (10 bytes at offset 24) runs past the end of the file (29 "
       "bytes)"},
      {"broken entry", Archive(Entry("ok", 1) + "broken", "K"), false,
       "the directory entry at offset 15 does not end within the directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    fs::create_directory(box.Work() / "out");
    RunOptions options;
    if (c.fromStandardInput)
      options.input = box.Work() / "a.dat";
    Result result =
        Pack(box, {"extract", c.fromStandardInput ? "-" : "a.dat", "-C", "out"}, options);
    const std::string shown = c.fromStandardInput ? "-" : "a.dat";
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_ERR(result, "kel_pack: " + shown + ": " + c.damage + "\n");
    EXPECT_EQ(FilesUnder(box, "out"), std::set<std::string>{"ok"});
    EXPECT_EQ(box.Get("out/ok"), "K");
  }
}

// A member whose bytes end early is found from a stream as from the file: the same reports in the
// same order and the same tree, nothing made or said for the cut member but the damage.
TEST(PackExtract, ACutMemberGivesTheSameFromAStreamAsFromTheFile) {
  struct Case {
    const char *what;
    std::string archive;
    std::vector<std::string> options = {};
    std::string reports; // after the damage is left out; "ARCHIVE" for the archive's name
  } cases[] = {
      {"in directories made for it alone",
       Archive(Entry("ok", 1) + Entry("sub/deep/cut", 10), "Kshort"),
       {},
       ""},
      {"with an unsafe name", Archive(Entry("ok", 1) + Entry("../cut", 10), "Kshort"), {}, ""},
      {"at a path that exists, with -k",
       Archive(Entry("ok", 1) + Entry("old", 10), "Kshort"),
       {"-k"},
       ""},
      {"after a whole member with an unsafe name",
       Archive(Entry("../x", 1) + Entry("sub/cut", 10), "Xshort"),
       {},
       "kel_pack: ARCHIVE: ../x: unsafe name; not extracted\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::set<std::string> trees[2];
    std::string reports[2];
    for (const bool stream : {false, true}) {
      Sandbox box;
      box.Put("a.dat", c.archive);
      box.Put("out/old", "old");
      RunOptions options;
      if (stream)
        options.input = box.Work() / "a.dat";
      std::vector<std::string> args = {"extract", stream ? "-" : "a.dat", "-C", "out"};
      args.insert(args.end(), c.options.begin(), c.options.end());
      Result result = Pack(box, args, options);
      EXPECT_EQ(result.exitCode, 1);
      // The reports before the damage, with the archive's name made alike.
      std::string shown = ErrorOutput(result, "");
      shown = shown.substr(0, shown.rfind("kel_pack: ", shown.size() - 1));
      for (std::size_t at; (at = shown.find(stream ? ": -: " : ": a.dat: ")) != std::string::npos;)
        shown.replace(at, stream ? 5 : 9, ": ARCHIVE: ");
      reports[stream] = shown;
      trees[stream] = box.Tree();
    }
    if (kRunner.empty()) {
      EXPECT_EQ(reports[false], c.reports);
      EXPECT_EQ(reports[true], c.reports);
    }
    EXPECT_EQ(trees[true], trees[false]);
  }
}

// Extracts `archive` from a FIFO on standard input with every other stream a pseudo-terminal; the
// data follows the directory after a pause of `pause`, so that the work takes longer than a
// second once it has begun. Returns what the terminal showed and the exit status.
std::pair<std::string, int> ExtractOnATerminal(const Sandbox &box, const std::string &archive,
                                               std::size_t directoryEnd,
                                               const std::vector<std::string> &options) {
  const fs::path fifo = box.Work() / "archive.fifo";
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> command = {kPack, "extract", "-"};
  command.insert(command.end(), options.begin(), options.end());
  int terminal = -1;
  ChildSetup setup;
  setup.directory = box.Work();
  setup.terminal = &terminal;
  setup.terminalStdin = fifo;
  pid_t child = StartChild(command, setup);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    auto put = [fd](std::string_view bytes) {
      while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n <= 0)
          return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
      }
    };
    put(std::string_view(archive).substr(0, directoryEnd));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    put(std::string_view(archive).substr(directoryEnd));
    close(fd);
  });
  std::string shown = ReadTerminal(terminal);
  writer.join();
  close(terminal);
  return {shown, WaitChild(child)};
}

TEST(PackExtract, ProgressOnATerminalKeepsTheNamesOnTheirOwnLines) {
  SKIP_ON_WINDOWS("a pseudo-terminal and a FIFO are POSIX fixtures");
  const std::vector<Member> members = {
      {"first", "1"}, {"big", std::string(std::size_t{48} << 20, 'b')}, {"last", "2"}};
  const std::string archive = Archive(members);
  const std::size_t directoryEnd = archive.size() - members[1].data.size() - 2;
  {
    Sandbox box;
    auto [shown, status] = ExtractOnATerminal(box, archive, directoryEnd, {"-v"});
    EXPECT_EQ(status, 0) << shown;
    EXPECT_EQ(FilesUnder(box, "").count("big"), 1u);
    EXPECT_EQ(box.Get("last"), "2");
    // The line is drawn with a carriage return and blanked before each name, so every name
    // begins a line of its own (the terminal turns "\n" into "\r\n").
    EXPECT_NE(shown.find("\rkel_pack: 100% 48.0 MiB of 48.0 MiB, 3 of 3 members"),
              std::string::npos)
        << shown;
    for (const char *name : {"first", "big", "last"}) {
      std::size_t at = shown.find(std::string(name) + "\r\n");
      ASSERT_NE(at, std::string::npos) << shown;
      EXPECT_TRUE(at == 0 || shown[at - 1] == '\r' || shown[at - 1] == '\n') << shown;
    }
    // The last state stays on its line.
    EXPECT_TRUE(shown.ends_with("/s\r\n")) << shown;
  }
  {
    Sandbox box;
    auto [shown, status] = ExtractOnATerminal(box, archive, directoryEnd, {"--no-progress"});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(box.Get("last"), "2");
  }
}

TEST(PackExtract, WrongUsageGivesStatus64) {
  Sandbox box;
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"extract"},
           {"extract", "a.dat", "-C"},
           {"extract", "a.dat", "-C", "x", "-C", "y"},
           {"extract", "a.dat", "-k", "--skip-old-files"},
           {"list", "a.dat", "--mask"},
       }) {
    Result result = Pack(box, args);
    EXPECT_EQ(result.exitCode, 64) << args.back();
    if (kRunner.empty()) {
      EXPECT_EQ(result.err.rfind("kel_pack: ", 0), 0u);
    }
  }
}

// ---- list --mask -----------------------------------------------------------------------------

TEST(PackListMask, ShowsExactlyTheMembersKelUnpackSelects) {
  const std::vector<Member> members = {
      {"readme", "1"},  {"README.TXT", "2"}, {"a.b.c", "3"}, {"notes.txt", "4"}, {"image.png", "5"},
      {".hidden", "6"}, {"x", "7"},          {"data.", "8"}, {"Makefile", "9"},  {"t.txt", "10"},
  };
  const std::vector<std::string> masks = {"*.*", "*.txt",     "*.TXT", "readme", "r*",
                                          "*",   "?.txt",     "*.b*",  "*.",     ".*",
                                          "x",   "image.p?g", "M*.*",  "a.*",    "*.png"};
  for (const std::string &mask : masks) {
    SCOPED_TRACE(mask);
    Sandbox box;
    box.Put("a.dat", Archive(members));
    Result listed = Pack(box, {"list", "--mask", mask, "a.dat"});
    Result unpacked = RunProgram(box, kUnpack, {"a.dat", mask});
    std::set<std::string> byList, byUnpack;
    for (const Member &m : members) {
      if (listed.out.find(" " + m.name + "\n") != std::string::npos)
        byList.insert(m.name);
      // Selected, whether written or refused (Windows refuses "data.").
      if (unpacked.out.find("\r\n" + Ok(m.name)) != std::string::npos ||
          unpacked.out.find("\r\n" + Error(m.name)) != std::string::npos)
        byUnpack.insert(m.name);
    }
    EXPECT_EQ(byList, byUnpack);
    EXPECT_EQ(listed.exitCode, byUnpack.empty() ? 1 : 0);
    EXPECT_ERR(listed, byUnpack.empty() ? "kel_pack: a.dat: no member matches " + mask + "\n" : "");
  }
}

TEST(PackListMask, EachMaskThatSelectsNothingIsReported) {
  Sandbox box;
  box.Put("a.dat", Archive({{"a.txt", "1"}, {"b.bin", "22"}}));
  Result result = Pack(box, {"list", "-m", "*.txt", "--mask", "*.zip", "-m", "q*", "a.dat"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "         1           28 a.txt\n1 member, 1 byte\n");
  EXPECT_ERR(result, "kel_pack: a.dat: no member matches *.zip\n"
                     "kel_pack: a.dat: no member matches q*\n");
}

// ---- check -----------------------------------------------------------------------------------

// A finding of check, after "ARCHIVE: ": `windows` for one that matters only on Windows, a warning
// on standard error unless --portable makes it a finding on standard output.
struct CheckLine {
  bool windows;
  std::string text;
};

// check's output for `lines`: without --portable the findings on standard output and the
// warnings on standard error, with --portable all of them on standard output in their order.
void ExpectCheck(const Sandbox &box, const std::string &archive,
                 const std::vector<CheckLine> &lines, const RunOptions &options = {}) {
  for (bool portable : {false, true}) {
    SCOPED_TRACE(portable ? "--portable" : "without --portable");
    std::string out, err;
    for (const CheckLine &line : lines) {
      if (line.windows && !portable)
        err += "kel_pack: warning: " + archive + ": " + line.text + "\n";
      else
        out += archive + ": " + line.text + "\n";
    }
    std::vector<std::string> args = {"check", archive};
    if (portable)
      args.insert(args.begin() + 1, "--portable");
    Result result = Pack(box, args, options);
    EXPECT_EQ(result.out, out);
    EXPECT_ERR(result, err);
    EXPECT_EQ(result.exitCode, out.empty() ? 0 : 1);
  }
}

TEST(PackCheck, ReportsEachKindOfFindingOnALine) {
  const std::string longest(256, 'n');                     // what Windows takes
  const std::string longer = "d/" + std::string(255, 'n'); // 257 characters
  std::string faces;                                       // 129 characters of 2 UTF-16 units each
  for (int i = 0; i < 129; ++i)
    faces += "\xF0\x9F\x98\x80";
  const std::string accents = [] { // 200 characters of 2 bytes each
    std::string text;
    for (int i = 0; i < 200; ++i)
      text += "\xC3\xA9";
    return text;
  }();
  const std::string latin1(257, '\xE9'); // no UTF-8: each byte a character
  struct Case {
    const char *what;
    std::string archive;
    std::vector<CheckLine> lines;
  } cases[] = {
      {"clean", Archive({{"a/b.txt", "1"}, {"c", ""}}), {}},
      {"names",
       Archive({{"ok", "1"},
                {"../up", "2"},
                {"/abs", "3"},
                {"ab:c", "4"},
                {"dir/CON", "5"},
                {"com1.dat", "6"},
                {"ok", "7"},
                {"OK", "8"}}),
       {{false, "\"../up\": kel_unpack refuses this name"},
        {false, "\"/abs\": kel_unpack refuses this name"},
        {true, "\"ab:c\": refused on Windows"},
        {true, "\"dir/CON\": refused on Windows"},
        {true, "\"com1.dat\": refused on Windows"},
        {false, "\"ok\": stored twice"},
        {true, "\"OK\": differs only in letter case from \"ok\""}}},
      // Bytes Windows cannot hold, and parts it would store under another name.
      {"names Windows refuses or changes",
       Archive({{"what?", "1"},
                {"a<b>", "2"},
                {"pipe|d/x", "3"},
                {"tab\t", "4"},
                {"x.", "5"},
                {"x", "6"},
                {"dir /y", "7"},
                {"./fine", "8"},
                {".hidden", "9"}}),
       {{true, "\"what?\": refused on Windows"},
        {true, "\"a<b>\": refused on Windows"},
        {true, "\"pipe|d/x\": refused on Windows"},
        {true, "\"tab\\x09\": refused on Windows"},
        {true, "\"x.\": refused on Windows"},
        {true, "\"dir /y\": refused on Windows"}}},
      // Windows counts UTF-16 units where a name is UTF-8, and bytes otherwise.
      {"names too long for Windows",
       Archive({{longest, "1"},
                {longer, "2"},
                {"./" + longest, "3"},
                {faces, "4"},
                {accents, "5"},
                {latin1, "6"}}),
       {{true, "\"" + longer + "\": too long for Windows (257 characters, more than 256)"},
        {false, "\"./" + longest + "\": is extracted to the same file as \"" + longest + "\""},
        {true, "\"" + faces + "\": too long for Windows (258 characters, more than 256)"},
        {true, "\"" + latin1 + "\": too long for Windows (257 characters, more than 256)"}}},
      // Letter case beyond ASCII where a name is UTF-8; other bytes as they are.
      {"letter case beyond ASCII",
       Archive({{"\xC3\x84rger.txt", "1"}, // Ärger.txt
                {"\xC3\xA4RGER.TXT", "2"}, // äRGER.TXT
                {"\xCE\xA3\xCE\xB9", "3"}, // Σι
                {"\xCF\x83\xCE\x99", "4"}, // σΙ
                {"\xC4rger.bin", "5"},     // Latin-1 Ärger.bin
                {"\xE4rger.bin", "6"}}),   // Latin-1 ärger.bin
       {{true, "\"\xC3\xA4RGER.TXT\": differs only in letter case from \"\xC3\x84rger.txt\""},
        {true, "\"\xCF\x83\xCE\x99\": differs only in letter case from \"\xCE\xA3\xCE\xB9\""}}},
      // A file where another member needs a directory: neither system extracts both.
      {"a file where a directory is needed",
       Archive({{"a", "1"},
                {"a/b", "2"},
                {"x/y/z", "3"},
                {"x/y", "4"},
                {"m\\n", "5"},
                {"./m", "6"},
                {"P", "7"},
                {"p/q", "8"},
                {"r/s/t", "9"},
                {"R/S", "10"}}),
       {{false, "\"a/b\": needs a directory where \"a\" is a file"},
        {false, "\"x/y\": is a file where \"x/y/z\" needs a directory"},
        {false, "\"./m\": is a file where \"m\\\\n\" needs a directory"},
        {true, "\"p/q\": needs a directory where \"P\" is a file if letter case is ignored"},
        {true, "\"R/S\": is a file where \"r/s/t\" needs a directory if letter case is ignored"}}},
      {"damage after a finding",
       Archive(Entry("ab:c", 1) + Entry("cut", 10), "K"),
       {{true, "\"ab:c\": refused on Windows"},
        {false, "the data of member \"cut\" (10 bytes at offset 26) runs past the end of the file "
                "(26 bytes)"}}},
      // Each name is compared with the first of its letter-case class.
      {"a class of names",
       Archive({{"Read.me", "1"}, {"x", ""}, {"READ.ME", "2"}, {"read.me", "3"}, {"Read.me", "4"}}),
       {{true, "\"READ.ME\": differs only in letter case from \"Read.me\""},
        {true, "\"read.me\": differs only in letter case from \"Read.me\""},
        {false, "\"Read.me\": stored twice"}}},
      {"not an archive",
       "text",
       {{false, "not a VXBG archive: 4 bytes are too few for its header"}}},
      {"names that lead to no file",
       Archive({{"", "1"}, {".", "2"}, {"dir/", "3"}, {"./", "4"}, {"d/.", "5"}, {"d\\", "6"}}),
       {{false, "\"\": names no file; it cannot be extracted"},
        {false, "\".\": names no file; it cannot be extracted"},
        {false, "\"dir/\": names no file; it cannot be extracted"},
        {false, "\"./\": names no file; it cannot be extracted"},
        {false, "\"d/.\": names no file; it cannot be extracted"},
        {false, "\"d\\\\\": names no file; it cannot be extracted"}}},
      // Extraction reads '\' as '/' and drops empty and "." parts: these pairs are one file.
      {"names that lead to the same file",
       Archive({{"a\\b", "1"},
                {"a/b", "2"},
                {"./f", "3"},
                {"f", "4"},
                {"x//y", "5"},
                {"x/./y", "6"},
                {"X/Y", "7"},
                {"./f", "8"}}),
       {{false, "\"a/b\": is extracted to the same file as \"a\\\\b\""},
        {false, "\"f\": is extracted to the same file as \"./f\""},
        {false, "\"x/./y\": is extracted to the same file as \"x//y\""},
        {true, "\"X/Y\": differs only in letter case from \"x//y\""},
        {false, "\"./f\": stored twice"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    ExpectCheck(box, "a.dat", c.lines);
  }
}

// Names are compared across the whole directory, however many there are and in whatever order
// they come, and a stream is checked as the file is.
TEST(PackCheck, FindsCollisionsAmongManyNames) {
  std::vector<Member> members;
  std::vector<CheckLine> lines;
  for (int i = 0; i < 5000; ++i) {
    members.push_back({"dir/name" + std::to_string(i), ""});
    if (i % 1000 == 999) {
      // A name met long before, once in another case and once as it was, and one of its
      // directories as a file.
      const std::string earlier = "dir/name" + std::to_string(i / 2);
      members.push_back({"DIR/Name" + std::to_string(i / 2), ""});
      members.push_back({earlier, ""});
      members.push_back({earlier + "/sub", ""});
      lines.push_back({true, "\"DIR/Name" + std::to_string(i / 2) +
                                 "\": differs only in letter case from \"" + earlier + "\""});
      lines.push_back({false, "\"" + earlier + "\": stored twice"});
      lines.push_back({false, "\"" + earlier + "/sub\": needs a directory where \"" + earlier +
                                  "\" is a file"});
    }
  }
  Sandbox box;
  box.Put("a.dat", Archive(members));
  for (const std::string archive : {"a.dat", "-"}) {
    SCOPED_TRACE(archive);
    RunOptions options;
    options.input = (box.Work() / "a.dat").string();
    ExpectCheck(box, archive, lines, options);
  }
}

// ---- create --portable -----------------------------------------------------------------------

TEST(PackPortable, ANameWindowsRefusesIsAWarningOrWithPortableAnError) {
  SKIP_ON_WINDOWS("Windows cannot hold these files");
  Sandbox box;
  box.Put("d/ab:c", "1");
  box.Put("d/com1.dat", "2");
  box.Put("d/fine", "3");
  const std::string names = "d/ab:c: Windows would refuse the name \"d/ab:c\"\n"
                            "kel_pack: warning: d/com1.dat: Windows would refuse the name "
                            "\"d/com1.dat\"\n";
  Result warned = Pack(box, {"create", "a.dat", "d"});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_ERR(warned, "kel_pack: warning: " + names);
  EXPECT_EQ(box.Get("a.dat"), Archive({{"d/ab:c", "1"}, {"d/com1.dat", "2"}, {"d/fine", "3"}}));

  Result refused = Pack(box, {"create", "--portable", "b.dat", "d"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_ERR(refused, "kel_pack: d/ab:c: Windows would refuse the name \"d/ab:c\"\n"
                      "kel_pack: d/com1.dat: Windows would refuse the name \"d/com1.dat\"\n");
  EXPECT_FALSE(box.Has("b.dat"));
  EXPECT_EQ(Pack(box, {"create", "--portable", "c.dat", "d/fine"}).exitCode, 0);

  // update takes the same rule for the files it adds; the members it keeps are check's concern.
  const std::string kept = box.Get("c.dat");
  refused = Pack(box, {"update", "--portable", "c.dat", "d/com1.dat"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_ERR(refused, "kel_pack: d/com1.dat: Windows would refuse the name \"d/com1.dat\"\n");
  EXPECT_TRUE(box.Get("c.dat") == kept);
  warned = Pack(box, {"update", "c.dat", "d/com1.dat"});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_ERR(warned,
             "kel_pack: warning: d/com1.dat: Windows would refuse the name \"d/com1.dat\"\n");
  EXPECT_EQ(box.Get("c.dat"), Archive({{"d/fine", "3"}, {"d/com1.dat", "2"}}));
  EXPECT_EQ(Pack(box, {"update", "--portable", "c.dat", "d/fine"}).exitCode, 0);
}

// What extracts differently on Windows (names it refuses or changes, names longer than it takes,
// names that differ only in letter case, also between a file and a directory): warnings, or with
// --portable errors and nothing written.
TEST(PackPortable, NamesThatWindowsWouldNotExtractAsStored) {
  SKIP_ON_WINDOWS("Windows cannot hold these files");
  Sandbox box;
  const std::string longName = "e/" + std::string(255, 'n');
  box.Put("d/README", "1");
  box.Put("d/Sub", "2");
  box.Put("d/readme", "3");
  box.Put("d/sub/f", "4");
  box.Put("d/what?", "5");
  box.Put("d/x.", "6");
  box.Put(longName, "7");
  const std::string findings[] = {
      "d/readme: the name \"d/readme\" differs only in letter case from \"d/README\"",
      "d/sub/f: the name \"d/sub/f\" needs a directory where \"d/Sub\" is a file if letter case "
      "is ignored",
      "d/what?: Windows would refuse the name \"d/what?\"",
      "d/x.: Windows would refuse the name \"d/x.\"",
      longName + ": the name \"" + longName +
          "\" is too long for Windows (257 characters, more than 256)",
  };
  std::string warnings, errors;
  for (const std::string &finding : findings) {
    warnings += "kel_pack: warning: " + finding + "\n";
    errors += "kel_pack: " + finding + "\n";
  }
  Result warned = Pack(box, {"create", "a.dat", "d", "e"});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_ERR(warned, warnings);
  EXPECT_TRUE(box.Has("a.dat"));
  Result refused = Pack(box, {"create", "--portable", "b.dat", "d", "e"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_ERR(refused, errors);
  EXPECT_FALSE(box.Has("b.dat"));
}

// A file where another member needs a directory cannot be extracted beside it on any system:
// refused without --portable, whichever of the two the archive already holds.
TEST(PackPortable, AFileWhereAMemberNeedsADirectoryIsRefused) {
  Sandbox box;
  box.Put("a", "file");
  box.Put("sub/a/b", "deeper");
  EXPECT_EQ(Pack(box, {"create", "f.dat", "a"}).exitCode, 0);
  EXPECT_EQ(Pack(box, {"create", "-C", "sub", "d.dat", "a/b"}).exitCode, 0);
  const std::string fileFirst = box.Get("f.dat");
  const std::string directoryFirst = box.Get("d.dat");
  Result refused = Pack(box, {"update", "-C", "sub", "f.dat", "a/b"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_ERR(refused, "kel_pack: sub/a/b: the name \"a/b\" needs a directory where \"a\" is a "
                      "file\n");
  EXPECT_TRUE(box.Get("f.dat") == fileFirst);
  refused = Pack(box, {"update", "d.dat", "a"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_ERR(refused, "kel_pack: a: the name \"a\" is a file where \"a/b\" needs a directory\n");
  EXPECT_TRUE(box.Get("d.dat") == directoryFirst);
}

// ---- Long paths ------------------------------------------------------------------------------
// Members, archives and -C directories of about 300 characters, beyond the 260 that Windows takes
// in a path's plain form; on POSIX, a part of a path near the 255 bytes a name may have.

TEST(PackExtractLongPaths, MembersOfAboutThreeHundredCharactersExtractByteForByte) {
  const std::vector<Member> members = {{DeepMemberPath(), RandomBytes(70000, 11)},
                                       {NearLimitMemberPath(), "near the limit"},
                                       {"tree/short", "short"},
                                       {WideMemberPath(), RandomBytes(100, 12)}};
  // The same names with other bytes, extracted over the first.
  std::vector<Member> again = members;
  for (Member &m : again)
    m.data = "again: " + m.data.substr(0, 20);
  struct Case {
    const char *what;
    std::string archive;   // relative to the work directory
    std::string directory; // the run's, relative to the work directory
    std::string out;       // where the members go, relative to the work directory
    std::vector<std::string> args;
  } cases[] = {
      {"-C a new directory", "a.dat", "", "out", {"extract", "-v", "a.dat", "-C", "out"}},
      {"the current directory, the archive by a path with \"..\"",
       "a.dat",
       "out",
       "out",
       {"extract", "-v", "../a.dat"}},
      {"-C a directory of 279 characters",
       "a.dat",
       "",
       LongDirectory(),
       {"extract", "-v", "a.dat", "-C", LongDirectory()}},
      {"the archive in a directory of 279 characters",
       LongDirectory() + "/a.dat",
       "",
       "out",
       {"extract", "-v", LongDirectory() + "/a.dat", "-C", "out"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    fs::create_directories(box.Work() / c.out);
    std::set<std::string> names;
    std::string shown;
    for (const Member &m : members) {
      names.insert(m.name);
      shown += m.name + "\n";
    }
    for (const std::vector<Member> &archive : {members, again}) {
      box.Put(c.archive, Archive(archive));
      RunOptions options;
      options.directory = c.directory;
      Result result = Pack(box, c.args, options);
      EXPECT_EQ(result.exitCode, 0);
      EXPECT_ERR(result, "");
      EXPECT_EQ(result.out, shown);
      for (const Member &m : archive)
        EXPECT_TRUE(box.Get(c.out + "/" + m.name) == m.data) << m.name;
      EXPECT_EQ(FilesUnder(box, c.out), names);
    }
  }
}

} // namespace
} // namespace kel::test
