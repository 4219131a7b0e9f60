// kel_pack --charset: the names in an archive are in a character set of their own, converted to
// and from this system's names. The suites of the Windows builds run these cases too, so the
// stored bytes below are what both builds must write.
#include "archive_builder.h"
#include "pack_harness.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace kel::test;

struct NamedFile {
  std::string name;   // as this system names it (UTF-8)
  std::string stored; // as the archive holds it, in the character set
  std::string data;
};

struct CharsetCase {
  const char *charset;
  std::vector<NamedFile> files; // in the order a walk stores them: by their names' bytes
};

// Each name in a character set that holds it. In CP932 the second byte of "ソ" is 0x5C, a '\' to
// a reader that takes the bytes for characters; "Café" is in Western European code pages only.
const std::vector<CharsetCase> kCharsetCases = {
    {"CP932",
     {{"ソ.txt", "\x83\x5c.txt", "so"},
      {"日本語/テスト.txt", "\x93\xfa\x96\x7b\x8c\xea/\x83\x65\x83\x58\x83\x67.txt", "test"}}},
    {"CP1251", {{"Привет/мир.txt", "\xcf\xf0\xe8\xe2\xe5\xf2/\xec\xe8\xf0.txt", "mir"}}},
    {"CP1252", {{"Café/naïve.txt", "Caf\xe9/na\xefve.txt", "naive"}}},
    {"UTF-8",
     {{"Café/naïve.txt", "Café/naïve.txt", "naive"},
      {"日本語/テスト.txt", "日本語/テスト.txt", "t"}}},
};

std::vector<Member> StoredMembers(const std::vector<NamedFile> &files) {
  std::vector<Member> members;
  for (const NamedFile &file : files)
    members.push_back({file.stored, file.data});
  return members;
}

TEST(PackCharset, NamesAreStoredListedExtractedAndEditedInTheArchivesCharacterSet) {
  for (const CharsetCase &c : kCharsetCases) {
    SCOPED_TRACE(c.charset);
    Sandbox box;
    for (const NamedFile &file : c.files)
      box.Put("src/" + file.name, file.data);
    Result created = Pack(box, {"create", "--charset", c.charset, "a.dat", "-C", "src", "."});
    ASSERT_EQ(created.exitCode, 0);
    EXPECT_EQ(box.Get("a.dat"), Archive(StoredMembers(c.files)));

    Result listed = Pack(box, {"list", "--charset", c.charset, "a.dat"});
    EXPECT_EQ(listed.exitCode, 0);
    for (const NamedFile &file : c.files)
      EXPECT_NE(listed.out.find(" " + file.name + "\n"), std::string::npos) << file.name;

    fs::create_directory(box.Work() / "out");
    Result extracted = Pack(box, {"extract", "--charset", c.charset, "a.dat", "-C", "out"});
    EXPECT_EQ(extracted.exitCode, 0);
    EXPECT_ERR(extracted, "");
    for (const NamedFile &file : c.files)
      EXPECT_EQ(box.Get("out/" + file.name), file.data) << file.name;

    // The first name, by the name this system gives it: update replaces that member in its place,
    // delete takes it out.
    const NamedFile &first = c.files.front();
    box.Put("src/" + first.name, "replaced");
    Result updated =
        Pack(box, {"update", "--charset", c.charset, "a.dat", "-C", "src", first.name});
    EXPECT_EQ(updated.exitCode, 0);
    std::vector<Member> members = StoredMembers(c.files);
    members.front().data = "replaced";
    EXPECT_EQ(box.Get("a.dat"), Archive(members));
    Result deleted = Pack(box, {"delete", "--charset", c.charset, "a.dat", first.name});
    EXPECT_EQ(deleted.exitCode, 0);
    members.erase(members.begin());
    EXPECT_EQ(box.Get("a.dat"), Archive(members));
  }
}

TEST(PackCharset, ANameTheCharacterSetCannotHoldRefusesTheRunAndNamesTheFile) {
  struct Case {
    const char *charset;
    std::string name;
  } cases[] = {
      {"CP1252", "日本語/テスト.txt"},
      {"CP932", "Café/naïve.txt"},
      {"CP1251", "Café/naïve.txt"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.charset);
    Sandbox box;
    box.Put("src/plain.txt", "plain");
    box.Put("src/" + c.name, "x");
    box.Put("a.dat", Archive({{"earlier", "kept"}}));
    Result result = Pack(box, {"create", "--charset", c.charset, "a.dat", "src"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_ERR(result, "kel_pack: src/" + c.name + ": the name has characters that " + c.charset +
                           " cannot hold; give another --charset\n");
    EXPECT_EQ(box.Get("a.dat"), Archive({{"earlier", "kept"}}));
    // Nor is it added to an existing archive.
    result = Pack(box, {"update", "--charset", c.charset, "a.dat", "src"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(box.Get("a.dat"), Archive({{"earlier", "kept"}}));
  }
}

TEST(PackCharset, AStoredNameNotValidInTheCharacterSetIsNeverExtractedUnderAGuess) {
  struct Case {
    const char *charset;
    std::string name;  // bytes that are no name in the character set
    std::string shown; // as list and the messages show them (C1 controls escaped)
  } cases[] = {
      {"UTF-8", "\xe9t\xe9.txt", "\xe9t\xe9.txt"}, // Latin-1 bytes
      {"CP932", "cut\x83", "cut\\x83"},            // a lead byte with nothing after it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.charset);
    Sandbox box;
    box.Put("a.dat", Archive({{c.name, "bad"}, {"ok", "fine"}}));
    fs::create_directory(box.Work() / "out");
    Result result = Pack(box, {"extract", "--charset", c.charset, "a.dat", "-C", "out"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_ERR(result, "kel_pack: a.dat: " + c.shown + ": not a valid name in " + c.charset +
                           "; not extracted\n");
    EXPECT_EQ(box.Tree(), (std::set<std::string>{"a.dat", "out", "out/ok"}));
    // list shows it as it is stored; check reports it.
    result = Pack(box, {"list", "--charset", c.charset, "a.dat"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find(" " + c.shown + "\n"), std::string::npos);
    result = Pack(box, {"check", "--charset", c.charset, "a.dat"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out,
              "a.dat: \"" + c.shown + "\": not a valid name in " + std::string(c.charset) + "\n");
  }
}

TEST(PackCharset, AnUnknownCharacterSetIsRefusedBeforeAnythingIsRead) {
  Sandbox box;
  box.Put("a.dat", Archive({{"ok", "fine"}}));
  for (const char *command : {"list", "extract", "check"}) {
    SCOPED_TRACE(command);
    Result result = Pack(box, {command, "--charset", "NO-SUCH-SET", "a.dat"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_ERR(result, "kel_pack: NO-SUCH-SET: no such character set here\n");
  }
  EXPECT_EQ(box.Tree(), std::set<std::string>{"a.dat"});
}

} // namespace
