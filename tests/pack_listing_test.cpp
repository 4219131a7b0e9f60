// kel_pack's forms for scripts, run as a user runs them in a fresh directory: list --names, -0,
// --json and --sha256, extract -O, and diff of two archives. Each is a table of cases over names
// that a listing must carry whole (blanks, a line feed, '\', bytes that are not UTF-8, a name
// stored twice) and, for diff, of archives that are equal, reordered, or have members added,
// removed or changed at equal size. (pack_harness.h says which programs run, and how.)
#include "archive_builder.h"
#include "pack/checksums.h"
#include "pack/list.h"
#include "pack_harness.h"
#include "sandbox.h"
#include "sha256_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel::test {
namespace {

// The names a listing must carry whole, each with its own bytes. The names are read as UTF-8
// (--charset UTF-8) on every system, so that a Windows build shows what a Linux one shows: a
// name that is not valid UTF-8 is then shown as it is stored.
const std::vector<Member> &Names() {
  // Built once on first call; the returned reference stays valid for the whole run. The two
  // "twice" entries sit at indexes 6 and 8 with another name between them, so every form meets a
  // name stored twice whose copies are not next to each other.
  static const std::vector<Member> names = {
      {"plain.txt", "plain"},
      {"with space/a b.txt", "blanks"},
      {"line\nfeed", "a line feed"},
      {"back\\slash", "a backslash"},
      {"caf\xE9.txt", "Latin-1, not UTF-8"},
      {"\xC3\xA9t\xC3\xA9.txt", "UTF-8"},
      {"twice", "the first copy"},
      {"esc\x1B[2J", "an escape sequence"},
      {"twice", "the second copy"},
  };
  return names;
}

// The offset of each member's data in Archive(members).
std::vector<std::uint64_t> Offsets(const std::vector<Member> &members) {
  // The data begins after an 8-byte start and one entry per member of its name plus 5 bytes. For
  // {"one","1"},{"two","22"}: 8 + (3+5) + (3+5) = 24, so "one" is at 24 and "two" at 25, and the
  // archive is 27 bytes; the tests below expect exactly these offsets and sizes.
  std::uint64_t offset = 8;
  for (const Member &m : members)
    offset += m.name.size() + 5;
  // Member data follows the entries in member order, each right after the one before.
  std::vector<std::uint64_t> offsets;
  for (const Member &m : members) {
    offsets.push_back(offset);
    offset += m.data.size();
  }
  return offsets;
}

// Takes `args` by value, so the caller's list is left as it was; `more` is appended after it,
// which puts options and PATTERNs after the archive name.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// ---- The pure parts: the JSON object and the sha256sum line -----------------------------------

TEST(PackListForms, JsonObjectCarriesEveryNameWhole) {
  // Each case calls JsonMember with size 5 and offset 9, so only the "name" field (and "name_hex"
  // when there is one) differs between cases.
  struct Case {
    std::string name;
    std::string json;
  } cases[] = {
      {"plain.txt", R"({"name":"plain.txt","size":5,"offset":9})"},
      {"a \"quoted\" \\ name", R"({"name":"a \"quoted\" \\ name","size":5,"offset":9})"},
      {"tab\tline\nreturn\r", R"({"name":"tab\tline\nreturn\r","size":5,"offset":9})"},
      {"esc\x1B del\x7F", R"({"name":"esc\u001b del\u007f","size":5,"offset":9})"},
      // A C1 control in UTF-8 (U+0085) is escaped; other UTF-8 text stays as it is.
      {"nel\xC2\x85 \xC3\xA9t\xC3\xA9 \xE6\x97\xA5",
       "{\"name\":\"nel\\u0085 \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\",\"size\":5,\"offset\":9}"},
      // Not UTF-8: U+FFFD for each stray byte, and the bytes themselves in hex.
      {"caf\xE9", R"({"name":"caf\ufffd","name_hex":"636166e9","size":5,"offset":9})"},
      {"\xC3(\x85", R"({"name":"\ufffd(\ufffd","name_hex":"c32885","size":5,"offset":9})"},
      {"\xED\xA0\x80", // a surrogate, which UTF-8 does not hold
       R"({"name":"\ufffd\ufffd\ufffd","name_hex":"eda080","size":5,"offset":9})"},
  };
  // JsonMember returns one JSON Lines record, so its line feed is added to each expected object
  // here.
  for (const Case &c : cases)
    EXPECT_EQ(pack::JsonMember(c.name, 5, 9), c.json + "\n") << c.name;
}

TEST(PackListForms, ChecksumLineIsTheOneSha256sumWrites) {
  // The digest only needs the length of a SHA-256 hex digest; the cases compare the framing around
  // it: two spaces, the name, the leading '\' and the escapes.
  const std::string hex(64, 'a');
  struct Case {
    std::string path;
    std::string line;
  } cases[] = {
      {"plain.txt", hex + "  plain.txt\n"},
      {"with space/a b", hex + "  with space/a b\n"},
      {"caf\xE9", hex + "  caf\xE9\n"},
      // A '\', a line feed or a carriage return: the line begins with '\' and they are escaped.
      {"line\nfeed", "\\" + hex + "  line\\nfeed\n"},
      {"back\\slash", "\\" + hex + "  back\\\\slash\n"},
      {"return\r", "\\" + hex + "  return\\r\n"},
  };
  // The name goes to the failure message, so a failing case can be found in the table.
  for (const Case &c : cases)
    EXPECT_EQ(pack::ChecksumLine(hex, c.path), c.line) << c.path;
}

TEST(PackListForms, Sha256IsTheStandardOne) {
  os::Sha256 hash; // one object, digest after digest
  // The digest size is printed instead of the data, since some inputs are long.
  for (const Sha256Case &c : kSha256Cases)
    EXPECT_EQ(Sha256Hex(hash, c.data), c.digest) << c.data.size() << " bytes";
}

// ---- list --names, -0, --json -----------------------------------------------------------------

TEST(PackListForms, EachFormListsEveryNameWholeAndNoSummary) {
  // These members are also what a.dat holds, so sizes and offsets come from the same table.
  const std::vector<Member> &names = Names();
  const std::vector<std::uint64_t> offsets = Offsets(names);
  std::string shown, nul, json;
  // In the -0 form each name is followed by one NUL and nothing is escaped, the line feed
  // included.
  for (std::size_t i = 0; i < names.size(); ++i)
    nul += names[i].name + std::string(1, '\0');
  // The --names form escapes as list does: the line feed as \x0A, '\' doubled, ESC as \x1B; the
  // Latin-1 byte and the UTF-8 name are kept as stored, and both copies of "twice" appear.
  shown = "plain.txt\nwith space/a b.txt\nline\\x0Afeed\nback\\\\slash\ncaf\xE9.txt\n"
          "\xC3\xA9t\xC3\xA9.txt\ntwice\nesc\\x1B[2J\ntwice\n";
  // The expected JSON is built with JsonMember itself and Offsets, so this case checks that list
  // --json uses that formatter with the right sizes and offsets, not the escaping again.
  for (std::size_t i = 0; i < names.size(); ++i)
    json += pack::JsonMember(names[i].name, names[i].data.size(), offsets[i]);
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"names, one a line as list shows them", {"--names"}, shown},
      {"names with a NUL after each, unescaped", {"-0"}, nul},
      {"the same, spelled out", {"--null"}, nul},
      {"JSON Lines", {"--json"}, json},
      {"a PATTERN selects as for the default form",
       {"--names", "with space", "twice"},
       "with space/a b.txt\ntwice\ntwice\n"},
      {"--exclude too",
       {"--null", "--exclude", "*.txt", "--exclude", "twice"},
       std::string("line\nfeed") + '\0' + "back\\slash" + '\0' + "esc\x1B[2J" + '\0'},
  };
  // Each case gets a fresh sandbox, so nothing a case leaves behind can reach the next one.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", Archive(names));
    // --charset UTF-8 makes Windows and Linux builds read names alike; the form options and
    // PATTERNs follow the archive name.
    Result result = Pack(box, With({"list", "--charset", "UTF-8", "a.dat"}, c.args));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_ERR(result, "");
  }
}

TEST(PackListForms, DamageAndPatternsAreReportedAsForTheDefaultForm) {
  // Archive(members) is 27 bytes (see Offsets); dropping its last byte leaves 26, one short of the
  // 2 bytes "two" needs at offset 25, which is the message the cut cases expect.
  const std::vector<Member> members = {{"one", "1"}, {"two", "22"}};
  const std::string archive = Archive(members);
  struct Case {
    const char *what;
    std::string archive;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
  } cases[] = {
      {"a cut archive: the names before the damage",
       archive.substr(0, archive.size() - 1),
       {"--names"},
       "one\n",
       "kel_pack: a.dat: the data of member \"two\" (2 bytes at offset 25) runs past the end of "
       "the file (26 bytes)\n",
       1},
      {"a PATTERN that selects nothing",
       archive,
       {"--json", "one", "three"},
       R"({"name":"one","size":1,"offset":24})"
       "\n",
       "kel_pack: a.dat: no member matches three\n",
       1},
      {"a cut archive: the sums before the damage",
       archive.substr(0, archive.size() - 1),
       {"--sha256"},
       "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b  one\n",
       "kel_pack: a.dat: the data of member \"two\" (2 bytes at offset 25) runs past the end of "
       "the file (26 bytes)\n",
       1},
      {"two forms",
       archive,
       {"--names", "-0"},
       "",
       "kel_pack: --names and -0 exclude each other; usage: kel_pack list [OPTION]... ARCHIVE "
       "[PATTERN]... (see --help)\n",
       64},
  };
  // Exit status 1 marks damage or an unmatched PATTERN, after whatever came before is written; 64
  // marks bad usage, with nothing on standard output.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    Result result = Pack(box, With({"list", "a.dat"}, c.args));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_ERR(result, c.err);
  }
}

TEST(PackListForms, FormsReadAStreamAsTheyReadAFile) {
  SKIP_ON_WINDOWS("standard input as a pipe is a POSIX fixture");
  Sandbox box;
  // Three million bytes is far more than a pipe holds at once, so the writer blocks until kel_pack
  // reads, and the forms must read the stream in many pieces.
  const std::vector<Member> members = {{"one", "1"}, {"big", RandomBytes(3000000, 1)}};
  box.Put("a.dat", Archive(members));
  // The sums from the file are kept so the end of the test can check that the big member really
  // was listed.
  const std::string sums = Pack(box, {"list", "--sha256", "a.dat"}).out;
  for (const char *form : {"--names", "--json", "--sha256"}) {
    SCOPED_TRACE(form);
    Result fromFile = Pack(box, {"list", form, "a.dat"});
    RunOptions piped;
    // beforeExec runs in the child before exec, so the pipe set up here becomes kel_pack's
    // standard input.
    piped.beforeExec = [&box] {
      int fds[2];
      // The child forks again; the grandchild writes the archive into the pipe and leaves with
      // _exit, so none of the test process's exit handlers run in it.
      if (pipe(fds) != 0 || fork() == 0) {
        // The child of the child writes the archive into the pipe.
        close(fds[0]);
        std::string bytes = ReadFile(box.Work() / "a.dat");
        // write may take only part of the bytes when the pipe is full, so the loop goes on from
        // where the last write stopped.
        for (std::size_t at = 0; at < bytes.size();) {
          ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
          if (n <= 0)
            _exit(1);
          at += static_cast<std::size_t>(n);
        }
        _exit(0);
      }
      // Both pipe ends are closed after the dup2, so only the grandchild holds the write end, and
      // kel_pack sees end of file once the grandchild has written everything and exited.
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
    };
    // "-" makes kel_pack read the archive from standard input.
    Result fromPipe = Pack(box, {"list", form, "-"}, piped);
    EXPECT_EQ(fromPipe.out, fromFile.out);
    EXPECT_EQ(fromPipe.exitCode, 0);
    EXPECT_EQ(fromPipe.err, "");
  }
  // Checked once after the loop, with the file's sums printed if the big member is missing.
  EXPECT_NE(sums.find("  big\n"), std::string::npos) << sums;
}

// ---- list --sha256 ----------------------------------------------------------------------------

// Runs `sha256sum -c` of this machine (never behind the runner or the emulator: it is started
// by the shell of the test itself) on `sums` in the directory `directory` of the work directory.
// Its exit status.
int Sha256sumCheck(const Sandbox &box, const std::string &sums, const std::string &directory) {
  // The sums file is written under Root, not Work, so it is not among the files being checked.
  WriteFile(box.Root() / "sums.txt", sums);
  // Built up: GCC 12 warns about "..." + a temporary string on 32-bit targets.
  std::string command = "cd '";
  command += (box.Work() / directory).string();
  command += "' && sha256sum --quiet -c '";
  command += (box.Root() / "sums.txt").string();
  command += "' >/dev/null 2>&1";
  // std::system returns a wait status rather than an exit code; both are 0 only when sha256sum -c
  // succeeded, which is all the callers check.
  return std::system(command.c_str());
}

TEST(PackListSha256, SumsCheckInTheDirectoryExtractWritesTo) {
  // Names Windows refuses (a control character) are left out of the table there; so is the name
  // that is not valid UTF-8, which extract refuses when names are read as UTF-8, as they are
  // there so that the files get the names a Linux build gives them.
  const std::vector<std::string> charset =
      kWindows ? std::vector<std::string>{"--charset", "UTF-8"} : std::vector<std::string>{};
  // On Windows, names with a line feed or ESC, and the one holding the byte 0xE9, are dropped;
  // elsewhere every name of Names() is kept.
  std::vector<Member> members;
  for (const Member &m : Names())
    if (!kWindows || (m.name.find_first_of("\n\x1B") == std::string::npos &&
                      m.name.find('\xE9') == std::string::npos))
      members.push_back(m);
  // The member under "big/" lets the PATTERN "big" select a directory; its size is over 3 MiB, so
  // checksums span many reads.
  members.push_back({"big/member", RandomBytes(3 * (1 << 20) + 7, 2)});
  // An empty member must still get a sum line and an extracted file.
  members.push_back({"empty", ""});
  struct Case {
    const char *what;
    std::vector<std::string> args;
  } cases[] = {
      {"every member", {}},
      {"a directory and a name", {"big", "twice"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", Archive(members));
    // extract -C needs the directory to exist; "out" is also where sha256sum -c later resolves the
    // names.
    fs::create_directory(box.Work() / "out");
    Result extracted = Pack(box, With(With({"extract", "-C", "out", "a.dat"}, charset), c.args));
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    Result sums = Pack(box, With(With({"list", "--sha256", "a.dat"}, charset), c.args));
    EXPECT_EQ(sums.exitCode, 0);
    EXPECT_ERR(sums, "");
    // Running sha256sum -c inside "out" shows that each line's name is the path extract wrote,
    // relative to -C.
    EXPECT_EQ(Sha256sumCheck(box, sums.out, "out"), 0) << sums.out;
    // One line a file: of the name stored twice, the copy that extract left.
    std::size_t lines = std::count(sums.out.begin(), sums.out.end(), '\n');
    // With every member, the two copies of "twice" give one line: on Linux 9 names plus 2 members
    // make 11, hence 10 lines. With "big" and "twice" the lines are big/member and twice, so 2.
    EXPECT_EQ(lines, c.args.empty() ? members.size() - 1 : 2u) << sums.out;
  }
}

// The same three digests serve every case, as the sums of the data "1", "2" and "3" that the
// members carry.
TEST(PackListSha256, OfNamesExtractWritesToOneFileTheOneItLeaves) {
  const std::string one = "6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b";
  const std::string two = "d4735e3a265e16eee03f59718b9b5d03019c07d8b6c51f90da3a666eec13ab35";
  const std::string three = "4e07408562bedb8b60ce05c1decfe3ad16b72230967de01f640b7e4729b49fce";
  struct Case {
    const char *what;
    std::vector<Member> members;
    std::string out;
    // Cases that omit these expect no message and exit status 0.
    std::string err = "";
    int exitCode = 0;
  } cases[] = {
      {"a name stored twice: the later copy",
       {{"x", "1"}, {"y", "2"}, {"x", "3"}},
       two + "  y\n" + three + "  x\n"},
      {"another name of the same file: the first, which extract keeps",
       {{"x", "1"}, {"./x", "2"}, {"d//y", "3"}},
       one + "  x\n" + three + "  d/y\n"},
      {"and a later copy under the first name",
       {{"x", "1"}, {"./x", "2"}, {"x", "3"}},
       three + "  x\n"},
      {"names extract refuses: reported, no line",
       {{"../up", "1"}, {"/abs", "2"}, {"dir/", "3"}, {"ok", "2"}},
       two + "  ok\n",
       "kel_pack: a.dat: ../up: unsafe name; extract would not write it\n"
       "kel_pack: a.dat: /abs: unsafe name; extract would not write it\n"
       "kel_pack: a.dat: dir/: names no file; extract would not write it\n",
       1},
  };
  // Each case lists an archive of its own members in a fresh sandbox.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", Archive(c.members));
    Result result = Pack(box, {"list", "--sha256", "a.dat"});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_ERR(result, c.err);
  }
}

TEST(PackListSha256, OnWindowsNamesInTwoLetterCasesAreOneFile) {
  if (!kWindows)
    GTEST_SKIP() << "letter case is one file on Windows only";
  Sandbox box;
  // All three names are one file on Windows; the single expected line keeps the first spelling and
  // carries the sum of the last copy's data.
  box.Put("a.dat", Archive({{"Readme.txt", "1"}, {"README.TXT", "2"}, {"Readme.txt", "3"}}));
  Result result = Pack(box, {"list", "--sha256", "a.dat"});
  EXPECT_EQ(result.out,
            "4e07408562bedb8b60ce05c1decfe3ad16b72230967de01f640b7e4729b49fce  Readme.txt\n");
  EXPECT_EQ(result.exitCode, 0);
}

// ---- extract -O -------------------------------------------------------------------------------

TEST(PackExtractToOutput, WritesTheSelectedMembersInArchiveOrderAndNoFile) {
  // 200001 bytes, more than the copy buffer, so -O writes it by the kernel's path rather than by
  // one buffered copy.
  const std::string big = RandomBytes(200001, 3); // more than the copy buffer: the kernel's path
  // "../unsafe" and the two copies of "twice" show that -O writes what extract would refuse and
  // every copy, not only the last.
  const std::vector<Member> members = {
      {"b.txt", "bee\n"},           {"a.txt", "ay\n"},     {"line\nfeed", "nl\n"},
      {"../unsafe", "unsafe\n"},    {"dir/big", big},      {"twice", "first\n"},
      {"caf\xE9.txt", "latin-1\n"}, {"twice", "second\n"},
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string out;
    std::string err = "";
    bool fromStandardInput = false;
  } cases[] = {
      {"every member, also one extract would refuse, every copy",
       {},
       "bee\nay\nnl\nunsafe\n" + big + "first\nlatin-1\nsecond\n"},
      {"in archive order, not the order of the PATTERNs",
       {"twice", "*.txt"},
       "bee\nay\nfirst\nlatin-1\nsecond\n"},
      {"names of -v on standard error", {"-v", "dir", "a.txt"}, "ay\n" + big, "a.txt\ndir/big\n"},
      {"long options", {"--to-stdout", "--verbose", "twice"}, "first\nsecond\n", "twice\ntwice\n"},
      {"from standard input",
       {"-v", "line?feed", "dir"},
       "nl\n" + big,
       "line\\x0Afeed\ndir/big\n",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", Archive(members));
    // The tree before the run, compared afterwards, shows that -O created no file, not even for
    // the unsafe name.
    const std::set<std::string> before = box.Tree();
    RunOptions options;
    if (c.fromStandardInput)
      options.input = box.Work() / "a.dat";
    Result result = Pack(
        box,
        With({"extract", "-O", "--charset", "UTF-8", c.fromStandardInput ? "-" : "a.dat"}, c.args),
        options);
    // EXPECT_TRUE instead of EXPECT_EQ keeps the 200 KB strings out of the failure message; only
    // the sizes are printed.
    EXPECT_TRUE(result.out == c.out) << result.out.size() << " bytes, not " << c.out.size();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_ERR(result, c.err);
    EXPECT_EQ(box.Tree(), before);
  }
}

TEST(PackExtractToOutput, RefusesWhatWouldDoNothingAndReportsDamage) {
  const std::string archive = Archive({{"one", "1"}, {"two", "22"}});
  struct Case {
    const char *what;
    std::string archive;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int exitCode;
  } cases[] = {
      {"a cut archive: the members before the damage",
       archive.substr(0, archive.size() - 1),
       {},
       "1",
       "kel_pack: a.dat: the data of member \"two\" (2 bytes at offset 25) runs past the end of "
       "the file (26 bytes)\n",
       1},
      {"a PATTERN that selects nothing",
       archive,
       {"two", "three"},
       "22",
       "kel_pack: a.dat: no member matches three\n",
       1},
      {"-C",
       archive,
       {"-C", "out"},
       "",
       "kel_pack: -C has no use with -O, which writes no files; usage: kel_pack extract "
       "[OPTION]... ARCHIVE [PATTERN]... (see --help)\n",
       64},
      {"-k",
       archive,
       {"-k"},
       "",
       "kel_pack: -k has no use with -O, which writes no files; usage: kel_pack extract "
       "[OPTION]... ARCHIVE [PATTERN]... (see --help)\n",
       64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("a.dat", c.archive);
    // "out" exists so that -C out would have somewhere to write; the snapshot is taken after it,
    // so any file written there shows up.
    fs::create_directory(box.Work() / "out");
    const std::set<std::string> before = box.Tree();
    Result result = Pack(box, With({"extract", "-O", "a.dat"}, c.args));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_ERR(result, c.err);
    EXPECT_EQ(box.Tree(), before);
  }
}

TEST(PackExtractToOutput, IntoAPipeAndNeverIntoTheArchive) {
  // Under Wine the standard output handle does not show the identity of the file behind it.
  SKIP_ON_WINDOWS("standard output as a pipe or as the archive is a POSIX fixture");
  // Over 5 MiB, so the pipe must be filled and drained many times over.
  const std::string big = RandomBytes(5 * (1 << 20) + 3, 4);
  Sandbox box;
  const std::string archive = Archive({{"small", "s"}, {"big", big}, {"tail", "t"}});
  box.Put("a.dat", archive);
  // Into a pipe, which the kernel's splice fills; read to its end by the test's own cat.
  const std::string piped = (box.Work() / "piped").string();
  RunOptions pipeOut;
  // In kel_pack's child: a pipe is made, a forked cat copies the read end into "piped", and
  // kel_pack's standard output becomes the write end.
  pipeOut.beforeExec = [&piped] {
    int fds[2];
    // 125 is the child's exit status when the pipe cannot be made, so the test fails on the exit
    // code rather than hanging.
    if (pipe(fds) != 0)
      _exit(125);
    if (fork() == 0) {
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
      int out = open(piped.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      // execlp only returns if cat cannot start; 127 then ends that child.
      execlp("cat", "cat", static_cast<char *>(nullptr));
      _exit(127);
    }
    // Both original ends are closed, so cat sees end of file as soon as kel_pack exits.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
  };
  Result result = Pack(box, {"extract", "-O", "a.dat"}, pipeOut);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  // Wait collects kel_pack only, not cat, so the test polls up to 100 times 50 ms, until "piped"
  // holds the big member plus the one-byte "s" and "t".
  for (int i = 0; i < 100 && box.Get("piped").size() < big.size() + 2; ++i)
    usleep(50000); // cat may still be writing
  // EXPECT_TRUE keeps the 5 MiB strings out of a failure message.
  EXPECT_TRUE(box.Get("piped") == "s" + big + "t");

  // Standard output appending to the archive itself: refused before a byte is written.
  const std::string path = (box.Work() / "a.dat").string();
  RunOptions intoArchive;
  // Standard output is opened in append mode onto a.dat itself, the case where writing would feed
  // the archive into itself.
  intoArchive.beforeExec = [&path] {
    int out = open(path.c_str(), O_WRONLY | O_APPEND);
    dup2(out, STDOUT_FILENO);
  };
  result = Pack(box, {"extract", "-O", "a.dat"}, intoArchive);
  // Exit status 1, and the archive must be byte for byte what it was.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "kel_pack: a.dat: is also standard output; its members are not written into it\n");
  EXPECT_TRUE(box.Get("a.dat") == archive);
}

// ---- diff -------------------------------------------------------------------------------------

// The members of the archives that diff compares: the names of the listing table, and a member
// of several blocks, in which one byte changes.
std::vector<Member> DiffBase() {
  // The big member is over 3 MiB, so a change in its first or its last block can be placed on
  // either side of a block boundary.
  std::vector<Member> members = {
      {"a", "alpha"},
      {"dir/b c", "bravo"},
      {"line\nfeed", "nl"},
      {"back\\slash", "bs"},
      {"caf\xE9", "Latin-1"},
      {"\xC3\xA9t\xC3\xA9", "UTF-8"},
      {"big", RandomBytes(3 * (1 << 20) + 5, 5)},
  };
  return members;
}

// Replaces the data of every member with that name, so a name stored twice changes in each of its
// copies.
std::vector<Member> Changed(std::vector<Member> members, const std::string &name,
                            const std::string &data) {
  for (Member &m : members)
    if (m.name == name)
      m.data = data;
  return members;
}

// Removes every copy of the name, not only the first one.
std::vector<Member> Without(std::vector<Member> members, const std::string &name) {
  members.erase(std::remove_if(members.begin(), members.end(),
                               [&name](const Member &m) { return m.name == name; }),
                members.end());
  return members;
}

// The members of `more` go at the end, after those of `members`, so an added copy of a name comes
// later than the earlier ones.
std::vector<Member> Plus(std::vector<Member> members, const std::vector<Member> &more) {
  members.insert(members.end(), more.begin(), more.end());
  return members;
}

// XOR with 1 flips the lowest bit, so the byte always changes while the size stays the same; `at`
// must be below data.size().
std::string FlippedAt(std::string data, std::size_t at) {
  data[at] = static_cast<char>(data[at] ^ 1);
  return data;
}

TEST(PackDiff, NamesTheMembersThatDifferByTheirBytes) {
  const std::vector<Member> base = DiffBase();
  const std::string big = base.back().data;
  // Every member in reverse order: each offset moves while no member's bytes change, so diff must
  // match members by name.
  std::vector<Member> reversed(base.rbegin(), base.rend());
  struct Case {
    const char *what;
    std::vector<Member> old, now;
    std::vector<std::string> args;
    std::string out;
    int exitCode;
  } cases[] = {
      {"equal", base, base, {}, "", 0},
      {"reordered: every offset moves, no member changes", base, reversed, {}, "", 0},
      {"a member added", base, Plus(base, {{"added", "new"}}), {}, "A added\n", 1},
      {"a member removed", base, Without(base, "dir/b c"), {}, "D dir/b c\n", 1},
      {"changed at equal size", base, Changed(base, "a", "alphA"), {}, "M a\n", 1},
      {"changed in size", base, Changed(base, "a", "alpha!"), {}, "M a\n", 1},
      {"grown, which moves the data of the members after it",
       base,
       Changed(base, "a", std::string(100000, 'a')),
       {},
       "M a\n",
       1},
      {"one byte in the last block of a big member",
       base,
       Changed(base, "big", FlippedAt(big, big.size() - 1)),
       {},
       "M big\n",
       1},
      {"one byte in its first block",
       base,
       Changed(base, "big", FlippedAt(big, 0)),
       {},
       "M big\n",
       1},
      {"names that list escapes, each kind of change, in byte order of the names",
       base,
       Plus(
           Without(Changed(Changed(base, "line\nfeed", "NL"), "caf\xE9", "latin-1"), "back\\slash"),
           {{"back\\slash\\2", "new"}, {"\xC3\xA9t\xC3\xA9 2", "new"}}),
       {},
       "D back\\\\slash\nA back\\\\slash\\\\2\nM caf\xE9\nM line\\x0Afeed\nA \xC3\xA9t\xC3\xA9 2\n",
       1},
      {"a name stored twice: the later copy, which extract leaves, counts",
       Plus({{"a", "older"}}, base),
       base,
       {},
       "",
       0},
      {"and against a later copy that differs", base, Plus(base, {{"a", "later"}}), {}, "M a\n", 1},
      {"a PATTERN compares only what it selects",
       base,
       Plus(Changed(base, "dir/b c", "BRAVO"), {{"dir/new", "new"}}),
       {"dir"},
       "M dir/b c\nA dir/new\n",
       1},
      {"what it does not select is not compared",
       base,
       Changed(base, "dir/b c", "BRAVO"),
       {"a", "big"},
       "",
       0},
      {"--exclude leaves out",
       base,
       Plus(Changed(base, "dir/b c", "BRAVO"), {{"x.log", "l"}}),
       {"--exclude", "*.log"},
       "M dir/b c\n",
       1},
      {"a MASK as kel_unpack's",
       base,
       Changed(Changed(base, "a", "A"), "big", "B"),
       {"-m", "b*"},
       "M big\n",
       1},
      {"-q: only whether they differ",
       base,
       Plus(Changed(base, "a", "A"), {{"z", "z"}}),
       {"-q"},
       "old.dat and new.dat differ\n",
       1},
      {"-q: and nothing when they do not", base, reversed, {"--brief"}, "", 0},
      {"both empty", {}, {}, {}, "", 0},
  };
  // Each case twice: as the table gives the members (mostly out of order, which diff sorts), and
  // in byte order of their names (as create writes them, which diff reads in order), the copies
  // of a name in their order.
  const auto inOrder = [](std::vector<Member> members) {
    // A stable sort keeps the copies of one name in the order they had, which matters because the
    // later copy is the one that counts.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member &a, const Member &b) { return a.name < b.name; });
    return members;
  };
  for (const Case &c : cases) {
    // Both orders must give the same output and status.
    for (bool sorted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (sorted ? ", in order" : ", as given"));
      Sandbox box;
      box.Put("old.dat", Archive(sorted ? inOrder(c.old) : c.old));
      box.Put("new.dat", Archive(sorted ? inOrder(c.now) : c.now));
      // --charset UTF-8 precedes both archive names; options and PATTERNs from the case follow
      // them.
      Result result = Pack(box, With({"diff", "--charset", "UTF-8", "old.dat", "new.dat"}, c.args));
      EXPECT_EQ(result.out, c.out);
      EXPECT_EQ(result.exitCode, c.exitCode);
      EXPECT_ERR(result, "");
    }
  }
}

// Cases that omit exitCode expect 2; only the usage error expects 64.
TEST(PackDiff, TroubleIsExitStatusTwo) {
  const std::string sound = Archive({{"one", "1"}, {"two", "22"}});
  struct Case {
    const char *what;
    std::string old, now;
    std::vector<std::string> args; // after "diff"
    std::string err;
    int exitCode = 2;
  } cases[] = {
      {"a damaged NEW",
       sound,
       sound.substr(0, sound.size() - 1),
       {"old.dat", "new.dat"},
       "kel_pack: new.dat: the data of member \"two\" (2 bytes at offset 25) runs past the end of "
       "the file (26 bytes)\n"},
      {"an OLD that is no archive",
       "not an archive",
       sound,
       {"old.dat", "new.dat"},
       "kel_pack: old.dat: not a VXBG archive: it does not begin with \"VXBG\"\n"},
      {"a NEW that is not there",
       sound,
       sound,
       {"old.dat", "missing.dat"},
       "kel_pack: missing.dat: cannot open: No such file or directory\n"},
      {"a PATTERN that selects nothing in either",
       sound,
       sound,
       {"old.dat", "new.dat", "one", "three"},
       "kel_pack: no member of old.dat or new.dat matches three\n"},
      {"standard input",
       sound,
       sound,
       {"-", "new.dat"},
       "kel_pack: -: diff reads both archives in place; standard input cannot be one\n"},
      {"one archive only",
       sound,
       sound,
       {"old.dat"},
       "kel_pack: diff needs an OLD and a NEW archive; usage: kel_pack diff [OPTION]... OLD NEW "
       "[PATTERN]... (see --help)\n",
       64},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.Put("old.dat", c.old);
    box.Put("new.dat", c.now);
    RunOptions options;
    // Standard input is a real archive, so the "-" case shows that diff refuses standard input
    // itself, not an empty stream.
    options.input = box.Work() / "old.dat";
    Result result = Pack(box, With({"diff"}, c.args), options);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_ERR(result, c.err);
  }
}

// The self-comparison runs on every target; the skip comes after it, so only the FIFO part is left
// out on Windows.
TEST(PackDiff, OneArchiveAgainstItselfAndAgainstAPipe) {
  Sandbox box;
  box.Put("a.dat", Archive(DiffBase()));
  Result result = Pack(box, {"diff", "a.dat", "a.dat"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.exitCode, 0);
  SKIP_ON_WINDOWS("a FIFO is a POSIX fixture");
  const std::string fifo = (box.Work() / "fifo").string();
  // A named pipe at "fifo", so diff is handed a path that is a pipe and not a regular file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string small = Archive({{"one", "1"}});
  RunOptions options;
  // An archive waiting in the FIFO, whose end the child keeps open (so it does not go).
  options.beforeExec = [&fifo, &small] {
    // On Linux O_RDWR opens a FIFO without waiting for another end, and the write fits in the
    // pipe, so the child neither blocks nor exits with 125.
    int both = open(fifo.c_str(), O_RDWR);
    if (both < 0 || write(both, small.data(), small.size()) != static_cast<ssize_t>(small.size()))
      _exit(125);
  };
  result = Pack(box, {"diff", "a.dat", "fifo"}, options);
  // Status 2 as for other trouble, with the message naming the FIFO rather than reading from it.
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err,
            "kel_pack: fifo: diff reads both archives in place; a pipe cannot be one\n");
}

} // namespace
} // namespace kel::test
