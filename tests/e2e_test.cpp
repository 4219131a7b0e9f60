// kel_unpack run as a user runs it: in a fresh directory, on archives built by the test, with its
// standard output compared byte for byte and the files it wrote checked.
//
// The program under test is the Linux build unless KEL_UNPACK_EXE names another one;
// KEL_UNPACK_RUNNER is a command put in front of it (a Wine wrapper for the Windows builds), and
// KEL_UNPACK_TARGET=windows expects the Windows behaviour where the systems differ.
#include "archive_builder.h"
#include "long_paths.h"
#include "sandbox.h"
#include "unpack_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kel::test {
namespace {

const std::string kProgram = EnvOr("KEL_UNPACK_EXE", KEL_UNPACK_PATH);
const std::string kRunner = EnvOr("KEL_UNPACK_RUNNER", "");
const bool kWindows = EnvOr("KEL_UNPACK_TARGET", "") == std::string("windows");
const std::string kModule = kWindows ? "kel_unpack.exe" : "kel_unpack";

// ---- Expected output -------------------------------------------------------------------------

// The report of a run-time error, with the address left as "ADDRESS" (see Masked).
std::string Report(const std::string &errorClass, const std::string &message) {
  return "Exception " + errorClass + " in module " + kModule + " at ADDRESS.\n" + message + ".\r\n";
}

// The output with the report's address, eight upper-case hex digits, replaced by "ADDRESS" (also
// where a terminal turned the report's "\n" into "\r\n").
std::string Masked(const std::string &out) {
  static const std::regex address(" at [0-9A-F]{8}\\.(\r?\n)");
  return std::regex_replace(out, address, " at ADDRESS.$1");
}

// ---- Running the program ---------------------------------------------------------------------

struct RunOptions {
  std::string stdoutPath;                   // a file instead of a capture
  const std::string *stdinPipe = nullptr;   // bytes written to a pipe that is standard input
  rlim_t fileSizeLimit = RLIM_INFINITY;     // RLIMIT_FSIZE; the program handles SIGXFSZ itself
  bool closedPipe = false;                  // stdout is a pipe whose reader has gone
  rlim_t addressSpaceLimit = RLIM_INFINITY; // RLIMIT_AS
};

// Runs kel_unpack in the sandbox's work directory and collects what it printed.
Result RunUnpack(const Sandbox &box, const std::vector<std::string> &args,
                 const RunOptions &options = {}) {
  ChildSetup setup;
  setup.directory = box.Work();
  setup.stdoutPath =
      options.stdoutPath.empty() ? box.Capture() / "stdout" : fs::path(options.stdoutPath);
  setup.stderrPath = box.Capture() / "stderr";
  setup.fileSizeLimit = options.fileSizeLimit;
  // A Windows program runs inside Wine, a POSIX process that the signal would end before the
  // program could act; kel_unpack itself ignores it on POSIX.
  setup.ignoreFileSizeSignal = !kRunner.empty();
  setup.addressSpaceLimit = options.addressSpaceLimit;
  int pipeEnds[2] = {-1, -1};
  if (options.closedPipe) {
    if (pipe(pipeEnds) != 0)
      ADD_FAILURE() << "pipe failed";
    // The reader is gone before the program starts: a write it makes first must fail too.
    close(pipeEnds[0]);
    setup.stdoutFd = pipeEnds[1];
    setup.closeInChild = {pipeEnds[1]};
  }
  int inputEnds[2] = {-1, -1};
  if (options.stdinPipe) {
    if (pipe(inputEnds) != 0)
      ADD_FAILURE() << "pipe failed";
    setup.stdinFd = inputEnds[0];
    setup.closeInChild.insert(setup.closeInChild.end(), {inputEnds[0], inputEnds[1]});
  }
  std::vector<std::string> command;
  if (!kRunner.empty())
    command.push_back(kRunner);
  command.push_back(kProgram);
  command.insert(command.end(), args.begin(), args.end());
  pid_t child = StartChild(command, setup);
  if (options.closedPipe)
    close(pipeEnds[1]);
  std::thread writer;
  if (options.stdinPipe) {
    close(inputEnds[0]);
    // Written while the program reads; a program that stops reading ends the writes (EPIPE).
    writer = std::thread([fd = inputEnds[1], bytes = options.stdinPipe] {
      std::signal(SIGPIPE, SIG_IGN);
      for (std::size_t at = 0; at < bytes->size();) {
        ssize_t n = write(fd, bytes->data() + at, bytes->size() - at);
        if (n <= 0)
          break;
        at += static_cast<std::size_t>(n);
      }
      close(fd);
    });
  }
  Result result;
  result.exitCode = WaitChild(child);
  if (writer.joinable())
    writer.join();
  if (options.stdoutPath.empty() && !options.closedPipe)
    result.out = ReadFile(setup.stdoutPath);
  result.err = ReadFile(setup.stderrPath);
  return result;
}

// Checks a run's whole standard output (addresses masked) and exit code, and that nothing went
// to standard error (a wrapper's own messages excepted: it drops them).
void ExpectRun(const Result &result, const std::string &out, int exitCode) {
  EXPECT_EQ(Masked(result.out), out);
  EXPECT_EQ(result.exitCode, exitCode);
  if (kRunner.empty()) {
    EXPECT_EQ(result.err, "");
  }
}

// ---- The command line ------------------------------------------------------------------------

TEST(CommandLine, UsageAndNotFoundEndTheRunWithExitCodeZero) {
  Sandbox box;
  box.Put("dir.dat/inner", "x");
  box.Put("only/here.dat", Archive({{"a", "1"}}));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{}, Line("Usage : kel_unpack <resource_file> [<filemask> ...]")},
      {{""}, Line("Usage : kel_unpack <resource_file> [<filemask> ...]")},
      {{"missing.dat"}, Line("File missing.dat not found")},
      {{"nothing*.dat", "*.txt"}, Line("File nothing*.dat not found")},
      {{"no/such/dir/*.dat"}, Line("File no/such/dir/*.dat not found")},
      {{"dir.dat"}, Line("File dir.dat not found")},         // a directory is no archive
      {{"dir.*"}, Line("File dir.* not found")},             // nor is one that a pattern matches
      {{"100%s%%.dat"}, Line("File 100%s%%.dat not found")}, // the argument is not a format
      {{"here.dat"}, Line("File here.dat not found")},       // searched in the current directory
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(no argument)" : c.args[0]);
    ExpectRun(RunUnpack(box, c.args), Banner() + c.out, 0);
  }
}

TEST(CommandLine, WalksEveryMatchingArchiveAndShowsTheFoundName) {
  Sandbox box;
  box.Put("data/first.dat",
          Archive({{"intro.txt", "hello"}, {"logo.bmp", "BM"}, {"notes.txt", "n"}}));
  box.Put("data/second.dat", Archive({{"voice.wav", "RIFF"}}));
  box.Put("data/skip.bin", Archive({{"never.txt", "x"}}));
  const std::string expected = Banner() + Title("first.dat") + Ok("intro.txt") + Ok("notes.txt") +
                               "\r\n" + Title("second.dat") + Ok("voice.wav") + "\r\n";
  // Wine's search never matches a '?' right after a '*' (Windows does), hence "?*" there.
  for (std::string pattern :
       {"data/*.dat", "data\\*.dat", kWindows ? "data/?*.dat" : "data/*?.dat"}) {
    SCOPED_TRACE(pattern);
    ExpectRun(RunUnpack(box, {pattern, "*.txt", "*.wav"}), expected, 0);
    EXPECT_EQ(box.Get("intro.txt"), "hello"); // members land in the current directory
    EXPECT_EQ(box.Get("voice.wav"), "RIFF");
    EXPECT_FALSE(box.Has("logo.bmp"));
    EXPECT_FALSE(box.Has("never.txt"));
    EXPECT_FALSE(box.Has("data/intro.txt"));
  }
}

TEST(CommandLine, SearchesTheLastComponentOnly) {
  Sandbox box;
  box.Put("b.dat", Archive({{"from_b", "b"}}));
  box.Put("a.dat", Archive({{"from_a", "a"}}));
  box.Put("[x].dat", Archive({{"from_x", "x"}}));
  box.Put(".hidden.dat", Archive({{"from_hidden", "h"}}));
  if (!kWindows) // Windows file names cannot hold a '*'
    box.Put("sub*/c.dat", Archive({{"from_c", "c"}}));
  // Byte order of names; a leading dot and '[' are nothing special. Windows gives the order of
  // the names upper-cased, so "[x]" comes after the letters.
  const std::string hidden = Title(".hidden.dat") + Ok("from_hidden") + "\r\n";
  const std::string x = Title("[x].dat") + Ok("from_x") + "\r\n";
  const std::string ab =
      Title("a.dat") + Ok("from_a") + "\r\n" + Title("b.dat") + Ok("from_b") + "\r\n";
  ExpectRun(RunUnpack(box, {"*.dat"}), Banner() + hidden + (kWindows ? ab + x : x + ab), 0);
  // A wildcard in a directory component is an ordinary byte.
  if (!kWindows)
    ExpectRun(RunUnpack(box, {"sub*/c.dat"}), Banner() + Title("c.dat") + Ok("from_c") + "\r\n", 0);
  ExpectRun(RunUnpack(box, {"s*/c.dat"}), Banner() + Line("File s*/c.dat not found"), 0);
}

TEST(CommandLine, ProcessesFilesOfAnyPermissionBitsAndLinks) {
  Sandbox box;
  box.Put("ro.dat", Archive({{"ro.txt", "r"}}));
  fs::permissions(box.Work() / "ro.dat", fs::perms::owner_read);
  box.Put("real/target.dat", Archive({{"linked.txt", "l"}}));
  fs::create_symlink("real/target.dat", box.Work() / "link.dat");
  ExpectRun(RunUnpack(box, {"*.dat"}),
            Banner() + Title("link.dat") + Ok("linked.txt") + "\r\n" + Title("ro.dat") +
                Ok("ro.txt") + "\r\n",
            0);
}

TEST(CommandLine, KeepsMaskOrderDuplicatesAndLongArguments) {
  Sandbox box;
  const std::string longName(250, 'n');
  const std::string longMask = longName + "*" + std::string(60, 'q');
  box.Put("a.dat", Archive({{"x.txt", "1"}, {longName, "2"}, {"y.bin", "3"}}));
  // Each member is tested against every mask but extracted once.
  ExpectRun(RunUnpack(box, {"a.dat", "*.bin", "*.txt", "*.txt", longMask}),
            Banner() + Title("a.dat") + Ok("x.txt") + Line(longName + " Ok") + Ok("y.bin") + "\r\n",
            0);
  EXPECT_EQ(box.Get(longName), "2");
}

// ---- Member lines and files ------------------------------------------------------------------

TEST(Extraction, PadsNamesToColumnSeventyOne) {
  Sandbox box;
  std::vector<Member> members;
  for (std::size_t length : {1, 5, 69, 70, 71, 200})
    members.push_back({std::string(length, static_cast<char>('a' + length % 26)), "data"});
  box.Put("pad.dat", Archive(members));
  Result result = RunUnpack(box, {"pad.dat"});
  std::string expected = Banner() + Title("pad.dat");
  for (const Member &m : members)
    expected += Ok(m.name);
  ExpectRun(result, expected + "\r\n", 0);
  // The widths themselves, spelled out: 65 blanks after 5 bytes, one after 69, 70 and 71.
  EXPECT_NE(result.out.find("fffff" + std::string(65, ' ') + "Ok\r\n"), std::string::npos);
  EXPECT_NE(result.out.find(std::string(69, 'r') + " Ok\r\n"), std::string::npos);
  EXPECT_NE(result.out.find(std::string(70, 's') + " Ok\r\n"), std::string::npos);
  EXPECT_NE(result.out.find(std::string(71, 't') + " Ok\r\n"), std::string::npos);
}

TEST(Extraction, CopiesSelectedMembersAndPassesOverTheRest) {
  Sandbox box;
  box.Put("m.dat", Archive({{"empty.txt", ""},
                            {"skip.bin", std::string(100000, 's')},
                            {"big.txt", std::string(200000, 'b') + "end"},
                            {"dup.txt", "first"},
                            {"mid.bin", "zz"},
                            {"dup.txt", "second"}}) +
                       "trailing bytes are never read");
  box.Put("empty.txt", "old contents are replaced");
  ExpectRun(RunUnpack(box, {"m.dat", "*.txt"}),
            Banner() + Title("m.dat") + Ok("empty.txt") + Ok("big.txt") + Ok("dup.txt") +
                Ok("dup.txt") + "\r\n",
            0);
  EXPECT_EQ(box.Get("empty.txt"), "");
  EXPECT_EQ(box.Get("big.txt"), std::string(200000, 'b') + "end");
  EXPECT_EQ(box.Get("dup.txt"), "second");
  EXPECT_FALSE(box.Has("skip.bin"));
}

TEST(Extraction, DefaultMaskTakesEveryMemberInDirectoryOrder) {
  Sandbox box;
  box.Put("all.dat", Archive({{"z", "1"}, {"A.B.C", "2"}, {"sub\\inner.txt", "3"}, {"a", "4"}}));
  fs::create_directory(box.Work() / "sub");
  ExpectRun(RunUnpack(box, {"all.dat"}),
            Banner() + Title("all.dat") + Ok("z") + Ok("A.B.C") + Ok("sub\\inner.txt") + Ok("a") +
                "\r\n",
            0);
  EXPECT_EQ(box.Get("sub/inner.txt"), "3"); // a '\' addresses a subdirectory
}

// ---- What is already at a member's path ------------------------------------------------------

// Every entry under `root` with its kind and, for a file, its bytes: a sentinel's whole state.
std::map<std::string, std::string> Snapshot(const fs::path &root) {
  std::map<std::string, std::string> state;
  for (const auto &entry : fs::recursive_directory_iterator(root)) {
    std::string what = entry.is_symlink()        ? "link to " + fs::read_symlink(entry).string()
                       : entry.is_regular_file() ? "file " + ReadFile(entry.path())
                       : entry.is_directory()    ? "directory"
                                                 : "other";
    state[entry.path().lexically_relative(root).string()] = what;
  }
  return state;
}

bool IsPlainFile(const fs::path &path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

// A link, a FIFO, a socket, a device or a file of several names at a member's path is replaced by
// a new file; a link as a directory part is refused like an unsafe name; the open archive and a
// file no one may write are refused. Nothing beside the tree changes, and nothing hangs.
TEST(MemberPathOnDisk, NothingOutsideTheTreeIsWrittenThroughWhatIsThere) {
  if (kWindows)
    GTEST_SKIP() << "POSIX links, FIFOs and sockets";
  struct Case {
    const char *what;
    std::function<void(const Sandbox &)> prepare; // in the work directory, with ../outside
    std::vector<Member> members;                  // after them the archive holds after.txt
    std::string lines;                            // what the members print
    int exitCode;
    std::string member;   // the path checked afterwards
    std::string contents; // its bytes; it must be a plain file of one name (unless refused)
  };
  const std::string big(70000, 'F');
  const auto link = [](const char *target, const char *name) {
    return [=](const Sandbox &box) { fs::create_symlink(target, box.Work() / name); };
  };
  const Case cases[] = {
      {"link to an outside file",
       link("../outside/victim", "lnk"),
       {{"lnk", "new"}},
       Ok("lnk") + Ok("after.txt"),
       0,
       "lnk",
       "new"},
      {"dangling link",
       link("../outside/created", "dangle"),
       {{"dangle", "new"}},
       Ok("dangle") + Ok("after.txt"),
       0,
       "dangle",
       "new"},
      {"hard link to an outside file",
       [](const Sandbox &box) {
         fs::create_hard_link(box.Root() / "outside/keep", box.Work() / "hl");
       },
       {{"hl", "new"}},
       Ok("hl") + Ok("after.txt"),
       0,
       "hl",
       "new"},
      {"link to /dev/null",
       link("/dev/null", "sink"),
       {{"sink", "twelve bytes"}},
       Ok("sink") + Ok("after.txt"),
       0,
       "sink",
       "twelve bytes"},
      {"link as a directory part",
       link("../outside/dir", "d"),
       {{"d/x", "new"}},
       Error("d/x") + Ok("after.txt"),
       0,
       "",
       ""},
      {"link to a directory as the last part",
       link("../outside/dir", "dl"),
       {{"dl", "new"}},
       Ok("dl") + Ok("after.txt"),
       0,
       "dl",
       "new"},
      {"FIFO with a member larger than a pipe holds",
       [](const Sandbox &box) { ASSERT_EQ(mkfifo((box.Work() / "fifo").c_str(), 0644), 0); },
       {{"fifo", big}},
       Ok("fifo") + Ok("after.txt"),
       0,
       "fifo",
       big},
      {"socket",
       [](const Sandbox &box) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string path = (box.Work() / "sock").string();
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::copy(path.begin(), path.end(), address.sun_path);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
         close(fd);
       },
       {{"sock", "new"}},
       Ok("sock") + Ok("after.txt"),
       0,
       "sock",
       "new"},
      {"file that no one may write (root included)",
       [](const Sandbox &box) {
         box.Put("ro", "old");
         fs::permissions(box.Work() / "ro", fs::perms::owner_read | fs::perms::group_read);
       },
       {{"ro", "new"}},
       Padded("ro") + Report("EFCreateError", "Cannot create file ro"),
       1,
       "ro",
       "old"},
      {"the open archive through a link",
       link("n.dat", "self"),
       {{"self", "new"}},
       Padded("self") + Report("EFCreateError", "Cannot create file self"),
       1,
       "",
       ""},
      {"the open archive as a hard link",
       [](const Sandbox &box) { fs::create_hard_link(box.Work() / "n.dat", box.Work() / "hard"); },
       {{"hard", "new"}},
       Padded("hard") + Report("EFCreateError", "Cannot create file hard"),
       1,
       "",
       ""},
      {"the open archive through a linked directory",
       link(".", "here"),
       {{"here/n.dat", "new"}},
       Padded("here/n.dat") + Report("EFCreateError", "Cannot create file here/n.dat"),
       1,
       "",
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const fs::path outside = box.Root() / "outside";
    fs::create_directories(outside / "dir");
    WriteFile(outside / "victim", "victim");
    WriteFile(outside / "keep", "keep");
    std::vector<Member> members = c.members;
    members.push_back({"after.txt", "ok"});
    const std::string archive = Archive(members);
    box.Put("n.dat", archive);
    c.prepare(box);
    const auto before = Snapshot(outside);
    const std::string end = c.exitCode == 0 ? "\r\n" : "";
    ExpectRun(RunUnpack(box, {"n.dat"}), Banner() + Title("n.dat") + c.lines + end, c.exitCode);
    EXPECT_EQ(Snapshot(outside), before);
    EXPECT_EQ(box.Get("n.dat"), archive);
    if (c.exitCode == 0) {
      EXPECT_EQ(box.Get("after.txt"), "ok");
    }
    if (!c.member.empty()) {
      EXPECT_TRUE(c.exitCode != 0 || IsPlainFile(box.Work() / c.member));
      EXPECT_EQ(box.Get(c.member), c.contents);
    }
  }
  struct stat status;
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// Runs kel_unpack with a pseudo-terminal as its standard streams; what the terminal received,
// with the terminal's own "\n" to "\r\n" turned back (a lone "\n" stays "\r\n").
std::string RunUnpackOnATerminal(const Sandbox &box, const std::vector<std::string> &args,
                                 int exitCode = 0) {
  std::vector<std::string> command = {kProgram};
  command.insert(command.end(), args.begin(), args.end());
  int terminal = -1;
  ChildSetup setup;
  setup.directory = box.Work();
  setup.terminal = &terminal;
  pid_t child = StartChild(command, setup);
  std::string received = ReadTerminal(terminal);
  close(terminal);
  EXPECT_EQ(WaitChild(child), exitCode);
  for (std::size_t at = 0; (at = received.find("\r\r\n", at)) != std::string::npos; ++at)
    received.erase(at, 1);
  return received;
}

// On a terminal, control bytes of a name show as \xHH and the padding counts what is shown; into
// a file every byte stays as stored.
// A member whose name the file system takes for the file an earlier member of another name was
// written to is refused, as an unsafe name is, and the earlier member keeps its file; a later
// copy of the earlier name still replaces it. Windows (and Wine) also ignores letter case.
TEST(Extraction, TwoNamesOfOneFileKeepTheEarlierMember) {
  struct Case {
    const char *what;
    std::vector<Member> members; // the archive holds "after" behind them
    std::string lines;           // what the members print
    std::map<std::string, std::string> files;
  };
  const std::vector<Case> cases = {
      {"a \"./\" part",
       {{"x", "1"}, {"./x", "2"}, {"x", "3"}, {"./x", "4"}},
       Ok("x") + Error("./x") + Ok("x") + Error("./x"),
       {{"x", "3"}}},
      {"a doubled separator",
       {{"d/x", "1"}, {"d//x", "2"}},
       Ok("d/x") + Error("d//x"),
       {{"d/x", "1"}}},
      {"letter case",
       {{"case/README.txt", "upper"}, {"case/readme.txt", "lower"}},
       Ok("case/README.txt") + (kWindows ? Error("case/readme.txt") : Ok("case/readme.txt")),
       kWindows ? std::map<std::string, std::string>{{"case/README.txt", "upper"}}
                : std::map<std::string, std::string>{{"case/README.txt", "upper"},
                                                     {"case/readme.txt", "lower"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    std::vector<Member> members = c.members;
    members.push_back({"after", "a"});
    box.Put("in/a.dat", Archive(members));
    fs::create_directories(box.Work() / "d");
    fs::create_directories(box.Work() / "case");
    ExpectRun(RunUnpack(box, {"in/a.dat"}),
              Banner() + Title("a.dat") + c.lines + Ok("after") + "\r\n", 0);
    for (const auto &[path, data] : c.files)
      EXPECT_EQ(box.Get(path), data) << path;
    EXPECT_EQ(box.Get("after"), "a");
    std::size_t count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(box.Work()))
      count += entry.is_regular_file() && entry.path().parent_path() != box.Work() / "in";
    EXPECT_EQ(count, c.files.size() + 1); // and "after"
  }
}

TEST(Extraction, NamesCannotSteerATerminal) {
  if (kWindows || !kRunner.empty())
    GTEST_SKIP() << "a POSIX pseudo-terminal";
  Sandbox box;
  const std::string escape = "e\x1b]0;owned\x07";
  const std::string c1 = "c\xc2\x9b"
                         "2J";
  const std::string rawC1 = "r\x85";
  box.Put("t.dat", Archive({{escape, "1"}, {c1, "2"}, {rawC1, "3"}, {"back\\slash", "4"}}));
  fs::create_directory(box.Work() / "back"); // a backslash separates directories
  EXPECT_EQ(RunUnpackOnATerminal(box, {"t.dat"}),
            Banner() + Title("t.dat") + Ok("e\\x1B]0;owned\\x07") + Ok("c\\xC2\\x9B2J") +
                Ok("r\\x85") + Ok("back\\slash") + "\r\n");
  EXPECT_EQ(box.Get(escape), "1");
  ExpectRun(
      RunUnpack(box, {"t.dat"}),
      Banner() + Title("t.dat") + Ok(escape) + Ok(c1) + Ok(rawC1) + Ok("back\\slash") + "\r\n", 0);
}

// The output as a terminal shows it: a lone "\n" (in an error report) arrives as "\r\n".
std::string OnATerminal(const std::string &out) {
  std::string shown;
  for (std::size_t i = 0; i < out.size(); ++i)
    shown +=
        out[i] == '\n' && (i == 0 || out[i - 1] != '\r') ? std::string("\r\n") : out.substr(i, 1);
  return shown;
}

// Every name kel_unpack prints, not the member line alone, is escaped on a terminal: the title of
// an archive found by a wildcard, the name in "Cannot create file" and "Cannot open file", and
// the argument in "File ... not found". Into a file each keeps its bytes.
TEST(Extraction, NamesInTitlesAndReportsCannotSteerATerminal) {
  if (kWindows || !kRunner.empty())
    GTEST_SKIP() << "a POSIX pseudo-terminal";
  const std::string hostile = "\x1b]0;OWNED\x07\x1b[2J";
  const std::string escaped = "\\x1B]0;OWNED\\x07\\x1B[2J";
  const std::string member = hostile + "/x";
  const std::string archive = "t" + hostile + ".dat";
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string out;        // into a file
    std::string onTerminal; // on a terminal, before the terminal's own line ends
    int exitCode;
  } cases[] = {
      {"the title of an archive found by a wildcard",
       {"t*.dat", "ok"},
       Title(archive) + Ok("ok") + "\r\n",
       Title("t" + escaped + ".dat") + Ok("ok") + "\r\n",
       0},
      {"a member that cannot be created",
       {"t*.dat"},
       Title(archive) + Ok("ok") + Padded(member) +
           Report("EFCreateError", "Cannot create file " + member),
       Title("t" + escaped + ".dat") + Ok("ok") + Padded(escaped + "/x") +
           Report("EFCreateError", "Cannot create file " + escaped + "/x"),
       1},
      {"an argument that matches nothing",
       {"n" + hostile + "*.dat"},
       Line("File n" + hostile + "*.dat not found"),
       Line("File n" + escaped + "*.dat not found"),
       0},
      {"an archive that cannot be opened",
       {"s*.dat"},
       Report("EFOpenError", "Cannot open file s" + hostile + ".dat"),
       Report("EFOpenError", "Cannot open file s" + escaped + ".dat"),
       1},
  };
  Sandbox box;
  box.Put(archive, Archive({{"ok", "1"}, {member, "2"}}));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = (box.Work() / ("s" + hostile + ".dat")).string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Masked(RunUnpackOnATerminal(box, c.args, c.exitCode)),
              OnATerminal(Banner() + c.onTerminal));
    ExpectRun(RunUnpack(box, c.args), Banner() + c.out, c.exitCode);
  }
  close(fd);
}

// The bytes the copy wrote decide the line. A large member whose data lies at the same offset
// within a page as its place in the file takes the kernel's copy, one that does not takes the
// pipe, a small one the read-ahead: each is written whole and shows "Ok".
TEST(Extraction, ShowsOkForEveryWholeMember) {
  Sandbox box;
  std::string big(200000, 'b');
  for (std::size_t i = 0; i < big.size(); i += 4099)
    big[i] = static_cast<char>('0' + i % 10); // a misplaced page would show
  const std::string names = Entry("empty", 0) + Entry("small", 1) + Entry("pad", 0) +
                            Entry("aligned", 0) + Entry("big", 0);
  const std::size_t padding = (4096 - (8 + names.size() + 1) % 4096) % 4096;
  box.Put("n.dat", Archive({{"empty", ""},
                            {"small", "s"},
                            {"pad", std::string(padding, 'p')},
                            {"aligned", big},
                            {"big", big}}));
  ExpectRun(RunUnpack(box, {"n.dat"}),
            Banner() + Title("n.dat") + Ok("empty") + Ok("small") + Ok("pad") + Ok("aligned") +
                Ok("big") + "\r\n",
            0);
  EXPECT_EQ(box.Get("aligned"), big);
  EXPECT_EQ(box.Get("big"), big);
}

// A block device has no size in its status: the archive's checks take the device's end.
TEST(Extraction, ReadsAnArchiveOnABlockDevice) {
  if (kWindows || geteuid() != 0 || !fs::exists("/dev/loop-control"))
    GTEST_SKIP() << "needs root and loop devices";
  Sandbox box;
  std::string image = Archive({{"x.txt", "hello"}});
  image.resize(4096, '\0'); // a loop device holds whole sectors
  WriteFile(box.Root() / "image", image);
  const fs::path attached = box.Capture() / "device";
  const std::string attach = "losetup --find --show " + (box.Root() / "image").string() + " > " +
                             attached.string() + " 2>/dev/null";
  if (std::system(attach.c_str()) != 0)
    GTEST_SKIP() << "losetup cannot attach a loop device here";
  std::string device = ReadFile(attached);
  device.erase(device.find_last_not_of('\n') + 1);
  Result result = RunUnpack(box, {device});
  std::system(("losetup -d " + device).c_str());
  ExpectRun(result, Banner() + Title(device.substr(device.rfind('/') + 1)) + Ok("x.txt") + "\r\n",
            0);
  EXPECT_EQ(box.Get("x.txt"), "hello");
}

TEST(Extraction, ReachesMembersBeyondFourGibibytes) {
  // Three members of almost 2 GiB each are passed over; the file is sparse.
  Sandbox box;
  const std::int32_t huge = 0x7FFFFFF0;
  std::string directory =
      Entry("h1", huge) + Entry("h2", huge) + Entry("h3", huge) + Entry("far.txt", 4);
  std::string head = Archive(directory);
  box.Put("far.dat", head);
  std::int64_t dataEnd = static_cast<std::int64_t>(head.size()) + 3 * std::int64_t{huge};
  {
    std::fstream file(box.Work() / "far.dat", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(dataEnd);
    file << "FAR!";
  }
  ExpectRun(RunUnpack(box, {"far.dat", "far.txt"}),
            Banner() + Title("far.dat") + Ok("far.txt") + "\r\n", 0);
  EXPECT_EQ(box.Get("far.txt"), "FAR!");
}

// An archive that cannot be positioned is read front to back in one pass: from a pipe it gives the
// lines, the exit code and the files it gives from a file, sound, cut anywhere or damaged.
TEST(Extraction, ReadsAnArchiveFromAPipeAsFromAFile) {
  if (kWindows)
    GTEST_SKIP() << "/dev/stdin, through which the pipe is named, is POSIX";
  std::string big(200000, 'b');
  for (std::size_t i = 0; i < big.size(); i += 4099)
    big[i] = static_cast<char>('0' + i % 10);
  const std::string sound = Archive({{"empty.txt", ""},
                                     {"skip.bin", std::string(150000, 's')},
                                     {"big.txt", big},
                                     {"small.txt", "small"},
                                     {"mid.bin", "zz"},
                                     {"small.txt", "again"}});
  const std::string cutInData =
      Archive(Entry("a.txt", 3) + Entry("cut.txt", 100000), "AAA" + std::string(70000, 'c'));
  const std::string cutInSkipped =
      Archive(Entry("skip.bin", 100000) + Entry("later.txt", 4), std::string(90000, 's'));
  struct Case {
    const char *what;
    std::string archive;
    std::vector<std::string> masks;
  } cases[] = {
      {"sound, every member", sound + "trailing bytes", {}},
      {"sound, members not selected", sound, {"*.txt"}},
      {"sound, nothing selected", sound, {"none"}},
      {"no members", Archive(""), {}},
      {"empty", "", {}},
      {"cut in the header", "VXBG\x10\0", {}},
      {"wrong magic", "VXBH" + Le32(0) + std::string(100000, 'x'), {}},
      {"cut in the directory", sound.substr(0, 30), {}},
      {"directory longer than the archive", "VXBG" + Le32(0x7FFFFFFF) + Entry("a", 0), {}},
      {"negative directory length", "VXBG" + Le32(0xFFFFFFF0) + Entry("a", 0), {}},
      {"entry cut short", Archive(Entry("ok", 1) + "broken", "K"), {}},
      {"negative size", Archive(Entry("ok", 1) + Entry("neg", -1), "K"), {}},
      {"cut in a selected member", cutInData, {}},
      {"cut in a member not selected", cutInSkipped, {"*.txt"}},
      {"cut in the data of the last member", sound.substr(0, sound.size() - 3), {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // From a file named stdin, so that both runs show the same title.
    Sandbox fromFile, fromPipe;
    fromFile.Put("stdin", c.archive);
    std::vector<std::string> args = {"stdin"};
    args.insert(args.end(), c.masks.begin(), c.masks.end());
    const Result file = RunUnpack(fromFile, args);
    args[0] = "/dev/stdin";
    RunOptions piped;
    piped.stdinPipe = &c.archive;
    const Result pipe = RunUnpack(fromPipe, args, piped);
    EXPECT_EQ(Masked(pipe.out), Masked(file.out));
    EXPECT_EQ(pipe.exitCode, file.exitCode);
    EXPECT_EQ(pipe.err, "");
    EXPECT_NE(file.out.find("Processing stdin"), std::string::npos);
    std::map<std::string, std::string> written = Snapshot(fromFile.Work());
    written.erase("stdin");
    EXPECT_EQ(Snapshot(fromPipe.Work()), written);
  }
  // What the sound archive gives, spelled out once.
  Sandbox box;
  RunOptions piped;
  piped.stdinPipe = &sound;
  ExpectRun(RunUnpack(box, {"/dev/stdin", "*.txt"}, piped),
            Banner() + Title("stdin") + Ok("empty.txt") + Ok("big.txt") + Ok("small.txt") +
                Ok("small.txt") + "\r\n",
            0);
  EXPECT_EQ(box.Get("big.txt"), big);
  EXPECT_EQ(box.Get("small.txt"), "again");
  EXPECT_FALSE(box.Has("skip.bin"));

  // A terminal holds no archive: it is refused as one that cannot be opened, instead of waiting.
  if (kRunner.empty()) {
    EXPECT_EQ(Masked(RunUnpackOnATerminal(box, {"/dev/tty"}, 1)),
              OnATerminal(Banner() + Report("EFOpenError", "Cannot open file /dev/tty")));
  }
}

// ---- Damaged archives ------------------------------------------------------------------------

TEST(DamagedArchive, CostsOneLineAndTheRunGoesOn) {
  struct Case {
    const char *what;
    std::string archive;
    std::string lines; // what the damaged archive prints between its title and its empty line
    std::vector<std::string> files;
  } cases[] = {
      {"empty file", "", Line("Unknown file format"), {}},
      {"short header", "VXBG\x01", Line("Unknown file format"), {}},
      {"wrong magic", "VXBH" + Le32(0), Line("Unknown file format"), {}},
      {"lower-case magic", "vxbg" + Le32(0), Line("Unknown file format"), {}},
      {"no members", Archive(""), "", {}},
      {"directory beyond the file",
       "VXBG" + Le32(100) + Entry("a", 0),
       Line("Invalid file format"),
       {}},
      {"huge directory",
       "VXBG" + Le32(0x7FFFFFFF) + Entry("a", 0),
       Line("Invalid file format"),
       {}},
      {"negative directory",
       "VXBG" + Le32(0xFFFFFFF0) + Entry("a", 0),
       Line("Invalid file format"),
       {}},
      {"name without NUL",
       Archive(Entry("ok", 1) + "broken", "K"),
       Ok("ok") + Line("Invalid file format"),
       {"ok"}},
      {"size cut short",
       Archive(Entry("ok", 1) + std::string("cut\0\1\0", 6), "K"),
       Ok("ok") + Line("Invalid file format"),
       {"ok"}},
      {"negative size, selected",
       Archive(Entry("ok", 1) + Entry("neg", -1) + Entry("after", 0), "K"),
       Ok("ok") + Line("Invalid file format"),
       {"ok"}},
      {"negative size, not selected",
       Archive(Entry("ok", 1) + Entry("neg.bin", -5), "K"),
       Ok("ok") + Line("Invalid file format"),
       {"ok"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    box.Put("b.dat", Archive({{"next.txt", "next"}}));
    ExpectRun(
        RunUnpack(box, {"?.dat", "ok", "neg", "after", "next.txt"}),
        Banner() + Title("a.dat") + c.lines + "\r\n" + Title("b.dat") + Ok("next.txt") + "\r\n", 0);
    for (const std::string &file : c.files)
      EXPECT_TRUE(box.Has(file)) << file;
    EXPECT_FALSE(box.Has("neg"));
    EXPECT_FALSE(box.Has("after"));
    EXPECT_EQ(box.Get("next.txt"), "next");
  }
}

TEST(DamagedArchive, AllocatesNothingForADirectoryLongerThanTheFile) {
  if (kUnderAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  if (!kRunner.empty())
    GTEST_SKIP() << "the limit would bind the runner, not the program";
  // With 256 MiB of address space, an attempt to allocate the declared 2 GiB would end in an
  // out-of-memory report instead of the line.
  Sandbox box;
  box.Put("huge.dat", "VXBG" + Le32(0x7FFFFFFF) + Entry("a", 0));
  RunOptions limited;
  limited.addressSpaceLimit = 256 << 20;
  ExpectRun(RunUnpack(box, {"huge.dat"}, limited),
            Banner() + Title("huge.dat") + Line("Invalid file format") + "\r\n", 0);
  // From a pipe the directory grows with the bytes that arrive.
  if (!kWindows) {
    const std::string huge = box.Get("huge.dat");
    limited.stdinPipe = &huge;
    ExpectRun(RunUnpack(box, {"/dev/stdin"}, limited),
              Banner() + Title("stdin") + Line("Invalid file format") + "\r\n", 0);
  }
}

TEST(DamagedArchive, NeverWritesOutsideTheCurrentDirectory) {
  Sandbox box;
  const std::vector<std::string> unsafe = {
      "/tmp/kel_e2e_escape", "\\escape", "../escape", "..\\escape", "sub/../../escape",
      "sub\\..\\..\\escape", "sub/..",   "..",        "C:escape",   "c:\\escape",
      "sub/..\\../escape",
  };
  std::vector<Member> members;
  std::string expected = Banner() + Title("u.dat");
  for (const std::string &name : unsafe) {
    members.push_back({name, "unsafe"});
    members.push_back({"safe" + std::to_string(members.size()), "safe"});
    expected += Error(name) + Ok(members.back().name);
  }
  box.Put("u.dat", Archive(members));
  fs::create_directory(box.Work() / "sub");
  ExpectRun(RunUnpack(box, {"u.dat", "*"}), expected + "\r\n", 0);
  for (const Member &m : members)
    if (m.data == "safe") {
      EXPECT_EQ(box.Get(m.name), "safe") << m.name;
    }
  EXPECT_FALSE(fs::exists("/tmp/kel_e2e_escape"));
  EXPECT_FALSE(fs::exists(box.Root() / "escape"));
  std::vector<fs::path> inRoot;
  for (const auto &entry : fs::directory_iterator(box.Root()))
    inRoot.push_back(entry.path().filename());
  EXPECT_EQ(inRoot.size(), 2u); // work and capture only
}

// ---- Run-time errors -------------------------------------------------------------------------

TEST(RuntimeError, EndsTheRunWithAReportAndKeepsWhatWasWritten) {
  struct Case {
    const char *what;
    std::string archive;
    std::string out; // after the title
    std::string keptName;
    std::string keptBytes;
  } cases[] = {
      {"member in a missing directory",
       Archive({{"first", "1"}, {"nodir/x.txt", "x"}, {"later", "l"}}),
       Ok("first") + Padded("nodir/x.txt") +
           Report("EFCreateError", "Cannot create file nodir/x.txt"),
       "first", "1"},
      {"member named like a directory", Archive({{"first", "1"}, {"adir", "x"}}),
       Ok("first") + Padded("adir") + Report("EFCreateError", "Cannot create file adir"), "first",
       "1"},
      {"member with an empty name", Archive({{"first", "1"}, {"", "x"}}),
       Ok("first") + Padded("") + Report("EFCreateError", "Cannot create file "), "first", "1"},
      {"member path through a backslash", Archive({{"nodir\\y", "y"}}),
       Padded("nodir\\y") +
           Report("EFCreateError", kWindows ? "Cannot create file nodir\\y" // used unchanged
                                            : "Cannot create file nodir/y"),
       "", ""},
      {"archive ends inside a member", Archive(Entry("cut", 100000), std::string(70000, 'c')),
       Padded("cut") + Report("EReadError", "Stream read error"), "cut", std::string(70000, 'c')},
      {"archive ends inside a later member",
       Archive(Entry("skip.bin", 10) + Entry("cut.txt", 10), "0123456789abc"),
       Ok("skip.bin") + Padded("cut.txt") + Report("EReadError", "Stream read error"), "cut.txt",
       "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    fs::create_directory(box.Work() / "adir");
    box.Put("a.dat", c.archive);
    box.Put("b.dat", Archive({{"never", "n"}}));
    ExpectRun(RunUnpack(box, {"?.dat", "*"}), Banner() + Title("a.dat") + c.out, 1);
    if (!c.keptName.empty()) {
      EXPECT_EQ(box.Get(c.keptName), c.keptBytes);
    }
    EXPECT_FALSE(box.Has("later"));
    EXPECT_FALSE(box.Has("never"));
  }
}

TEST(RuntimeError, RefusesToOverwriteTheOpenArchive) {
  Sandbox box;
  const std::string archive = Archive({{"a.txt", "A"}, {"self.dat", "0123456789"}});
  box.Put("self.dat", archive);
  ExpectRun(RunUnpack(box, {"self.dat"}),
            Banner() + Title("self.dat") + Ok("a.txt") + Padded("self.dat") +
                Report("EFCreateError", "Cannot create file self.dat"),
            1);
  EXPECT_EQ(box.Get("self.dat"), archive);

  // The same file reached through a directory part, or through a link.
  const std::string nested = Archive({{"sub/in.dat", "x"}});
  box.Put("sub/in.dat", nested);
  ExpectRun(RunUnpack(box, {"sub/in.dat"}),
            Banner() + Title("in.dat") + Padded("sub/in.dat") +
                Report("EFCreateError", "Cannot create file sub/in.dat"),
            1);
  EXPECT_EQ(box.Get("sub/in.dat"), nested);
  const std::string linked = Archive({{"alias", "x"}});
  box.Put("l.dat", linked);
  fs::create_symlink("l.dat", box.Work() / "alias");
  ExpectRun(RunUnpack(box, {"l.dat"}),
            Banner() + Title("l.dat") + Padded("alias") +
                Report("EFCreateError", "Cannot create file alias"),
            1);
  EXPECT_EQ(box.Get("l.dat"), linked);
}

// `kel_unpack a.dat > log` with a member `log`: the file that takes the run's lines is refused as
// the archive is, by its name, through a link or as a hard link, and keeps every line written.
// On Windows (under Wine) the file comes from this POSIX test, so that no sharing rule protects it
// and only its identity tells it.
TEST(RuntimeError, RefusesToOverwriteItsStandardOutputFile) {
  const std::string member(300, 'm');
  struct Case {
    const char *what;
    std::string member; // the member's name; standard output goes to "log"
    std::function<void(const Sandbox &)> prepare;
  } cases[] = {
      {"by its name", "log", [](const Sandbox &) {}},
      {"in a directory", "sub/log", [](const Sandbox &) {}},
      {"through a link", "alias", [](const Sandbox &box) { box.Link("log", "alias"); }},
      {"as a hard link", "hard",
       [](const Sandbox &box) { fs::create_hard_link(box.Work() / "log", box.Work() / "hard"); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const bool nested = c.member.find('/') != std::string::npos;
    const std::string log = nested ? "sub/log" : "log";
    box.Put(log, "");
    c.prepare(box);
    box.Put("a.dat", Archive({{"first", "1"}, {c.member, member}, {"later", "l"}}));
    RunOptions options;
    options.stdoutPath = (box.Work() / log).string();
    Result result = RunUnpack(box, {"a.dat"}, options);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(Masked(box.Get(log)), Banner() + Title("a.dat") + Ok("first") + Padded(c.member) +
                                        Report("EFCreateError", "Cannot create file " + c.member));
    EXPECT_EQ(box.Get("first"), "1");
    EXPECT_FALSE(box.Has("later"));
  }
}

// On Windows the command prompt opens the file of `kel_unpack a.dat > log` without keeping others
// out of it, so that only its identity tells it; as on POSIX it keeps every line written.
TEST(WindowsDifferences, RefusesTheStandardOutputFileTheCommandPromptOpened) {
  if (!kWindows)
    GTEST_SKIP() << "the command prompt is Windows'";
  for (const std::string member : {"log", "LOG"}) {
    SCOPED_TRACE(member);
    Sandbox box;
    box.Put("a.dat", Archive({{"first", "1"}, {member, "member"}, {"later", "l"}}));
    ChildSetup setup;
    setup.directory = box.Work();
    setup.stdoutPath = box.Capture() / "stdout";
    setup.stderrPath = box.Capture() / "stderr";
    EXPECT_EQ(WaitChild(StartChild(ThroughCommandPrompt(kRunner, kProgram, {"a.dat", ">", "log"}),
                                   setup)),
              1);
    EXPECT_EQ(Masked(box.Get("log")), Banner() + Title("a.dat") + Ok("first") + Padded(member) +
                                          Report("EFCreateError", "Cannot create file " + member));
    EXPECT_EQ(box.Get("first"), "1");
    EXPECT_FALSE(box.Has("later"));
  }
}

TEST(RuntimeError, ReportsAnArchiveThatCannotBeOpened) {
  if (kWindows)
    GTEST_SKIP() << "a socket file is a POSIX fixture";
  Sandbox box;
  box.Put("sock/a.dat", Archive({{"first", "1"}}));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = (box.Work() / "sock" / "b.dat").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  box.Put("sock/c.dat", Archive({{"never", "n"}}));
  ExpectRun(RunUnpack(box, {"sock/*.dat"}),
            Banner() + Title("a.dat") + Ok("first") + "\r\n" +
                Report("EFOpenError", "Cannot open file sock/b.dat"),
            1);
  close(fd);
  EXPECT_FALSE(box.Has("never"));
}

TEST(RuntimeError, ReportsAFailedMemberWrite) {
  Sandbox box;
  box.Put("w.dat", Archive({{"small", "s"}, {"big", std::string(300000, 'b')}}));
  RunOptions options;
  options.fileSizeLimit = 100000;
  Result result = RunUnpack(box, {"w.dat"}, options);
  ExpectRun(result,
            Banner() + Title("w.dat") + Ok("small") + Padded("big") +
                Report("EWriteError", "Stream write error"),
            1);
  EXPECT_EQ(box.Get("big"), std::string(100000, 'b'));

  // Standard output beyond the limit is the output failure: the run ends with exit code 1, and
  // what went out before the limit stays (the report itself no longer fits).
  Sandbox small;
  small.Put("s.dat", Archive({{"s.txt", "s"}}));
  options.fileSizeLimit = 100;
  result = RunUnpack(small, {"s.dat"}, options);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, (Banner() + Title("s.dat") + Ok("s.txt") + "\r\n").substr(0, 100));
}

TEST(RuntimeError, ReportsStandardOutputThatCannotBeWritten) {
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  Sandbox box;
  box.Put("x.dat", Archive({{"x.txt", "x"}}));
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"x.dat"}}) {
    RunOptions full;
    full.stdoutPath = "/dev/full";
    EXPECT_EQ(RunUnpack(box, args, full).exitCode, 1);
    RunOptions gone;
    gone.closedPipe = true;
    EXPECT_EQ(RunUnpack(box, args, gone).exitCode, 1);
  }
}

// ---- Where Windows differs -----------------------------------------------------------------
// Each test states both behaviours: the POSIX build's and the Windows build's (run under Wine).

TEST(WindowsDifferences, SearchIgnoresCaseOnWindows) {
  Sandbox box;
  box.Put("lower.dat", Archive({{"from_lower", "l"}}));
  box.Put("Upper.DAT", Archive({{"from_upper", "u"}}));
  const std::string lower = Title("lower.dat") + Ok("from_lower") + "\r\n";
  const std::string upper = Title("Upper.DAT") + Ok("from_upper") + "\r\n";
  // The Windows search matches without regard to case and shows each name as it is stored.
  ExpectRun(RunUnpack(box, {"*.dat"}), Banner() + (kWindows ? lower + upper : lower), 0);
  ExpectRun(RunUnpack(box, {"LOWER.DAT"}),
            Banner() + (kWindows ? lower : Line("File LOWER.DAT not found")), 0);
}

TEST(WindowsDifferences, ColonEndsTheDirectoryPartOnWindows) {
  Sandbox box;
  box.Put("a.dat", Archive({{"from_a", "a"}}));
  // Wine maps drive Z: to the Unix root, so "Z:" is the current directory on the current drive:
  // the archive is opened as Z:a.dat and titled a.dat. On POSIX ':' is an ordinary byte.
  ExpectRun(RunUnpack(box, {"Z:*.dat"}),
            Banner() + (kWindows ? Title("a.dat") + Ok("from_a") + "\r\n"
                                 : Line("File Z:*.dat not found")),
            0);
}

// Extracts an archive of the `refused` names and then the `files` with the mask "*": on Windows
// each refused name gets its Error line and nothing is written for it, while the run goes on; on
// POSIX every name is a plain file ('\\' a separator). `directories` were made first.
void ExpectRefusedOnWindowsOnly(const std::vector<std::string> &directories,
                                const std::vector<std::string> &refused,
                                const std::vector<std::string> &files) {
  Sandbox box;
  for (const std::string &directory : directories)
    fs::create_directory(box.Work() / directory);
  std::vector<Member> members;
  std::string expected = Banner() + Title("w.dat");
  for (const std::string &name : refused) {
    members.push_back({name, "odd"});
    expected += kWindows ? Error(name) : Ok(name);
  }
  for (const std::string &name : files) {
    members.push_back({name, "file"});
    expected += Ok(name);
  }
  box.Put("w.dat", Archive(members));
  ExpectRun(RunUnpack(box, {"w.dat", "*"}), expected + "\r\n", 0);
  for (const std::string &name : files)
    EXPECT_EQ(box.Get(name), "file") << name;
  if (kWindows) {
    // Nothing else was written: the archive, the directories and the files.
    std::size_t entries = 0;
    for (const auto &entry : fs::recursive_directory_iterator(box.Work())) {
      SCOPED_TRACE(entry.path().string());
      ++entries;
    }
    EXPECT_EQ(entries, 1 + directories.size() + files.size());
  } else {
    for (std::string name : refused) {
      std::replace(name.begin(), name.end(), '\\', '/');
      EXPECT_EQ(box.Get(name), "odd") << name;
    }
  }
}

// Bytes Windows cannot hold in a name, and parts it would write under another name ("x." and "x "
// as "x"), are refused there as unsafe names; on POSIX they are plain names. The run goes on.
TEST(WindowsDifferences, NamesWindowsCannotHoldAreRefusedOnWindows) {
  ExpectRefusedOnWindowsOnly({"dir.", "dir "},
                             {"a<b", "a>b", "say\"hi\"", "a|b", "what?", "star*", "tab\tx", "dot.",
                              "blank ", "dir./x", "dir \\y"},
                             {".hidden", " lead", "x.y", "./dot"});
}

// On Windows these would write to a device, a drive or a stream; on POSIX they are plain names.
// Names that only look like devices are files everywhere.
TEST(WindowsDifferences, DeviceNamesAndColonsAreRefusedOnWindows) {
  ExpectRefusedOnWindowsOnly({"sub"},
                             {"CON", "nul.txt", "Com1.dat", "lpt9", "AUX.tar.gz", "prn ",
                              "sub\\Con", "sub/nul", "ab:c", "x.txt:s"},
                             {"CONSOLE.txt", "COM10", "xnul", "lpt", "nul_"});
}

TEST(WindowsDifferences, ProtectsTheOpenArchiveWhateverTheCaseOnWindows) {
  Sandbox box;
  const std::string archive = Archive({{"SELF.DAT", "0123"}});
  box.Put("self.dat", archive);
  if (kWindows) {
    ExpectRun(RunUnpack(box, {"self.dat"}),
              Banner() + Title("self.dat") + Padded("SELF.DAT") +
                  Report("EFCreateError", "Cannot create file SELF.DAT"),
              1);
  } else {
    ExpectRun(RunUnpack(box, {"self.dat"}), Banner() + Title("self.dat") + Ok("SELF.DAT") + "\r\n",
              0);
    EXPECT_EQ(box.Get("SELF.DAT"), "0123");
  }
  EXPECT_EQ(box.Get("self.dat"), archive);
}

// ---- Long paths ------------------------------------------------------------------------------
// Members and archives of about 300 characters, beyond the 260 that Windows takes in a path's
// plain form; on POSIX, a part of a path near the 255 bytes a name may have. kel_unpack makes no
// directories: its users make them first, as the test does.

TEST(LongPaths, MembersOfAboutThreeHundredCharactersAreExtracted) {
  // '\' separates directories in a stored name on both systems.
  std::string backslashes = "tree\\" + RepeatedDirectories('b', 6, 45, '\\') + "back.bin";
  const std::vector<Member> members = {{DeepMemberPath(), std::string(70000, 'd') + "end"},
                                       {NearLimitMemberPath(), "near the limit"},
                                       {WideMemberPath(), "wide"},
                                       {backslashes, "backslashes"}};
  auto onDisk = [](std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  };
  for (const std::string &archive : {std::string("a.dat"), LongDirectory() + "/a.dat"}) {
    SCOPED_TRACE(archive);
    Sandbox box;
    box.Put(archive, Archive(members));
    std::string expected = Banner() + Title("a.dat");
    for (const Member &m : members) {
      fs::create_directories((box.Work() / onDisk(m.name)).parent_path());
      expected += Ok(m.name);
    }
    box.Put(DeepMemberPath(), "an earlier file, replaced");
    ExpectRun(RunUnpack(box, {archive}), expected + "\r\n", 0);
    for (const Member &m : members)
      EXPECT_TRUE(box.Get(onDisk(m.name)) == m.data) << m.name;
  }
}

} // namespace
} // namespace kel::test
