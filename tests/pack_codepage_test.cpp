// The Windows build's names in the system's ANSI code page, run under Wine in the code page that
// KEL_WINDOWS_CODE_PAGE names (the suites codepage_1252, codepage_932 and codepage_1251 set it with
// the locale that makes Wine choose it). The Windows kel_pack and kel_unpack store and extract the
// bytes that the Linux kel_pack stores with --charset CPnnnn, byte for byte; names the code page
// cannot hold, or stored bytes that are no name in it, are refused. Elsewhere the group skips.
#include "archive_builder.h"
#include "pack_harness.h"
#include "sandbox.h"
#include "unpack_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kel::test {
namespace {

const std::string kCodePage = EnvOr("KEL_WINDOWS_CODE_PAGE", "");

#define SKIP_WITHOUT_CODE_PAGE()                                                                   \
  if (kCodePage.empty() || !kWindows)                                                              \
  GTEST_SKIP() << "runs the Windows build under Wine in a known ANSI code page: the suites "       \
                  "codepage_* set KEL_WINDOWS_CODE_PAGE"

// A file of the tree: its name as Linux holds it (UTF-8) and as the code page stores it.
struct Name {
  std::string system;
  std::string stored;
};

// What a code page holds and refuses. Each directory of `names` holds one file, so the archive
// keeps the order of the table.
struct CodePage {
  std::string number;
  std::vector<Name> names;
  std::vector<std::string> foreign;   // names it cannot hold
  std::vector<std::string> malformed; // stored names whose bytes are no name in it
};

const std::vector<CodePage> &CodePages() {
  static const std::vector<CodePage> pages = {
      {"1252",
       {{"Café/naïve.txt", "Caf\xE9/na\xEFve.txt"}, {"plain.txt", "plain.txt"}},
       {"日本語.txt", "Ω.txt"},
       {}}, // Windows takes every byte in a code page of one byte per character
      {"932",
       {{"日本語/テスト.txt", "\x93\xFA\x96{\x8C\xEA/\x83"
                              "e\x83X\x83g.txt"},
        // The second byte of these characters is 0x5C, the byte of '\': inside a character it is
        // no separator, in a directory's name (表) or a file's.
        {"ソ.txt", "\x83\x5C.txt"},
        {"表/能.txt", "\x95\x5C/\x94\x5C.txt"}},
       // The system's best fit would store é as a plain 'e'.
       {"Café.txt"},
       // A lead byte at the end, and one followed by a byte that ends no character.
       {"bad\x83", "lead\x83.txt", "dir\x83/x.txt"}},
      {"1251",
       {{"Привет/мир.txt", "\xCF\xF0\xE8\xE2\xE5\xF2/\xEC\xE8\xF0.txt"}},
       {"Café.txt", "日本語.txt"},
       {}},
  };
  return pages;
}

// The code page in effect, from the table; fails the test when the table does not know it, or
// when the locale that chose it was never generated (Wine would then read every name wrong).
const CodePage *CodePageInEffect() {
  const bool generated = std::setlocale(LC_CTYPE, "") != nullptr;
  std::setlocale(LC_CTYPE, "C");
  if (!generated) {
    ADD_FAILURE() << "the locale " << EnvOr("LC_ALL", "") << " was not generated (locale-gen)";
    return nullptr;
  }
  for (const CodePage &page : CodePages())
    if (page.number == kCodePage)
      return &page;
  ADD_FAILURE() << "KEL_WINDOWS_CODE_PAGE=" << kCodePage << " is not a code page of the table";
  return nullptr;
}

// The Linux kel_pack, started directly even where the programs under test run behind Wine.
Result LinuxPack(const Sandbox &box, const std::vector<std::string> &args,
                 RunOptions options = {}) {
  options.native = true;
  return RunProgram(box, KEL_PACK_PATH, args, options);
}

// The files beneath `directory` of the work directory, by path relative to it, with their bytes.
std::map<std::string, std::string> FilesUnder(const Sandbox &box, const std::string &directory) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::recursive_directory_iterator(box.Work() / directory))
    if (!entry.is_directory())
      files[entry.path().lexically_relative(box.Work() / directory).string()] =
          ReadFile(entry.path());
  return files;
}

std::string DataOf(const std::string &name) {
  return "the bytes of " + name + "\n";
}

// The tree of `names` under "in", and the PATHs that store it: each first part, in table order.
std::vector<std::string> PutTree(const Sandbox &box, const std::vector<Name> &names) {
  std::vector<std::string> paths;
  for (const Name &name : names) {
    box.Put("in/" + name.system, DataOf(name.system));
    const std::string top = name.system.substr(0, name.system.find('/'));
    if (std::find(paths.begin(), paths.end(), top) == paths.end())
      paths.push_back(top);
  }
  return paths;
}

std::vector<std::string> Concat(std::vector<std::string> first,
                                const std::vector<std::string> &then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(WindowsCodePage, NamesRoundTripByteForByteWithTheLinuxBuild) {
  SKIP_WITHOUT_CODE_PAGE();
  const CodePage *page = CodePageInEffect();
  ASSERT_NE(page, nullptr);
  Sandbox box;
  const std::vector<std::string> paths = PutTree(box, page->names);
  std::vector<Member> stored, asUtf8;
  std::map<std::string, std::string> tree;
  for (const Name &name : page->names) {
    stored.push_back({name.stored, DataOf(name.system)});
    asUtf8.push_back({name.system, DataOf(name.system)});
    tree[name.system] = DataOf(name.system);
  }
  const RunOptions in = {.directory = "in"};

  // The archive of the code page, and one of UTF-8 names, from each build.
  const std::string charset = "--charset=CP" + page->number;
  struct Made {
    const char *what;
    bool onLinux;
    std::vector<std::string> options;
    std::string archive;
    std::vector<Member> members;
  } made[] = {
      {"Linux, --charset of the code page", true, {charset}, "linux.dat", stored},
      {"Linux, names as they are", true, {}, "linux-utf8.dat", asUtf8},
      {"Windows, the ANSI code page", false, {}, "windows.dat", stored},
      {"Windows, --charset UTF-8", false, {"--charset=UTF-8"}, "windows-utf8.dat", asUtf8},
  };
  for (const Made &m : made) {
    SCOPED_TRACE(m.what);
    std::vector<std::string> args = Concat({"create"}, m.options);
    args = Concat(Concat(args, {"../" + m.archive}), paths);
    const Result result = m.onLinux ? LinuxPack(box, args, in) : Pack(box, args, in);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(box.Get(m.archive), Archive(m.members));
  }
  EXPECT_EQ(box.Get("windows.dat"), box.Get("linux.dat"));
  EXPECT_EQ(box.Get("windows-utf8.dat"), box.Get("linux-utf8.dat"));

  // Each archive extracted by the Windows kel_pack gives the tree back, seen from Linux.
  struct Extracted {
    const char *what;
    std::vector<std::string> args;
  } extracted[] = {
      {"the Linux archive, the ANSI code page", {"extract", "linux.dat", "-C", "out1"}},
      {"the Windows archive, --charset of the code page",
       {"extract", charset, "windows.dat", "-C", "out2"}},
      {"the Linux UTF-8 archive, --charset UTF-8",
       {"extract", "--charset=UTF-8", "linux-utf8.dat", "-C", "out3"}},
  };
  for (const Extracted &e : extracted) {
    SCOPED_TRACE(e.what);
    const std::string out = e.args.back();
    fs::create_directory(box.Work() / out);
    const Result result = Pack(box, e.args);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(FilesUnder(box, out), tree);
  }

  // kel_unpack names files through the ANSI interface: the same files, and its lines show the
  // stored bytes. It makes no directories: they are made first, as its users make them.
  for (const Name &name : page->names)
    fs::create_directories((box.Work() / "unpacked" / name.system).parent_path());
  fs::copy_file(box.Work() / "linux.dat", box.Work() / "unpacked" / "a.dat");
  RunOptions unpacked = {.directory = "unpacked"};
  const Result result = RunProgram(box, kUnpack, {"a.dat"}, unpacked);
  std::string lines = Banner() + Title("a.dat");
  for (const Name &name : page->names)
    lines += Ok(name.stored);
  EXPECT_EQ(result.out, lines + "\r\n");
  EXPECT_EQ(result.exitCode, 0);
  std::map<std::string, std::string> expected = tree;
  expected["a.dat"] = box.Get("linux.dat");
  EXPECT_EQ(FilesUnder(box, "unpacked"), expected);
}

TEST(WindowsCodePage, ANameTheCodePageCannotHoldIsRefusedAndNothingWritten) {
  SKIP_WITHOUT_CODE_PAGE();
  const CodePage *page = CodePageInEffect();
  ASSERT_NE(page, nullptr);
  for (const std::string &foreign : page->foreign) {
    struct Case {
      const char *what;
      std::string put;
      std::vector<std::string> args;
    } cases[] = {
        {"create, the file named", "in/" + foreign, {"create", "../a.dat", "ok.txt", foreign}},
        {"create, a file in a directory walked",
         "in/dir/" + foreign,
         {"create", "../a.dat", "ok.txt", "dir"}},
        {"update, the file named", "in/" + foreign, {"update", "../a.dat", "ok.txt", foreign}},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(foreign + ": " + c.what);
      Sandbox box;
      box.Put("in/ok.txt", "ok");
      box.Put(c.put, "foreign");
      const bool update = c.args[0] == "update";
      if (update)
        box.Put("a.dat", Archive({{"earlier.txt", "earlier"}}));
      const std::set<std::string> before = box.Tree();
      const Result result = Pack(box, c.args, {.directory = "in"});
      // The message, which names the file, is not seen through Wine: the status and the
      // files tell.
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(box.Tree(), before);
      if (update) {
        EXPECT_EQ(box.Get("a.dat"), Archive({{"earlier.txt", "earlier"}}));
      }
    }
  }
}

TEST(WindowsCodePage, AStoredNameInvalidInTheCodePageIsRefusedAndTheRestExtracted) {
  SKIP_WITHOUT_CODE_PAGE();
  const CodePage *page = CodePageInEffect();
  ASSERT_NE(page, nullptr);
  if (page->malformed.empty())
    GTEST_SKIP() << "every byte is a character of code page " << page->number
                 << " to Windows: no stored name is invalid in it";
  std::vector<Member> members = {{"first.txt", "first"}};
  for (const std::string &name : page->malformed)
    members.push_back({name, "malformed"});
  members.push_back({"last.txt", "last"});
  const std::map<std::string, std::string> good = {{"first.txt", "first"}, {"last.txt", "last"}};
  const std::vector<std::string> charsets = {"", "--charset=CP" + page->number};
  for (const std::string &charset : charsets) {
    SCOPED_TRACE(charset.empty() ? "the ANSI code page" : charset);
    Sandbox box;
    box.Put("a.dat", Archive(members));
    fs::create_directory(box.Work() / "out");
    std::vector<std::string> args = {"extract", "a.dat", "-C", "out"};
    if (!charset.empty())
      args.insert(args.begin() + 1, charset);
    const Result result = Pack(box, args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(FilesUnder(box, "out"), good);
  }
}

} // namespace
} // namespace kel::test
