// How stored names are shown to a person: kel_unpack on a terminal (control bytes, and on POSIX
// the C1 controls) and kel_pack (also the backslash), so no name can steer a terminal and two
// different names never look alike.
#include "format/printable.h"

#include "os/files.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(Printable, EscapesWhatCouldSteerATerminal) {
  const Escapes unpackPosix{.backslash = false, .c1 = true};
  const Escapes unpackWindows{.backslash = false, .c1 = false};
  const Escapes pack{.backslash = true, .c1 = true};
  struct Case {
    std::string name;
    Escapes escapes;
    std::string shown;
  };
  const Case cases[] = {
      {"plain/name.txt", pack, "plain/name.txt"},
      {"tab\there", unpackWindows, "tab\\x09here"},
      {"\x1b[2Jclear", unpackPosix, "\\x1B[2Jclear"},
      {"del\x7f", unpackPosix, "del\\x7F"},
      {std::string("nul\0x", 5), unpackPosix, "nul\\x00x"},
      // A backslash separates directories in stored names: kel_unpack shows it as it is, kel_pack
      // doubles it so that "\x41" and "A" can never look alike.
      {"dir\\x41", unpackPosix, "dir\\x41"},
      {"dir\\x41", pack, "dir\\\\x41"},
      // C1 controls: U+0085 in UTF-8 shows as its two bytes; a raw 0x85 that is no part of UTF-8
      // as one; Windows' kel_unpack leaves both alone.
      {"next\xc2\x85line", unpackPosix, "next\\xC2\\x85line"},
      {"next\xc2\x85line", unpackWindows, "next\xc2\x85line"},
      {"raw\x85", pack, "raw\\x85"},
      {"csi\x9b", pack, "csi\\x9B"},
      // UTF-8 text whose bytes lie in 0x80..0x9F inside a sequence stays as it is.
      {"caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x98\x80", pack,
       "caf\xc3\xa9 \xe2\x80\x99 \xf0\x9f\x98\x80"},
      {"nbsp\xc2\xa0", pack, "nbsp\xc2\xa0"},
      // Bytes above 0x9F that are not UTF-8 are no control: they stay.
      {"latin1\xe9", pack, "latin1\xe9"},
      // A lead byte cut off before its continuation, and an overlong form, are no sequence.
      {"cut\xc2", pack, "cut\xc2"},
      {"overlong\xc0\x85", pack, "overlong\xc0\\x85"},
      {"surrogate\xed\xa0\x80", pack, "surrogate\xed\xa0\\x80"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Printable(c.name, c.escapes), c.shown) << c.name;
}

TEST(Printable, EscapesWhatCouldSteerATerminalUnderEachRule) {
  struct Case {
    const char *what;
    std::string name;
    std::string all;         // backslash and C1 rules both on
    std::string noBackslash; // the C1 rule alone
    std::string neither;
  } cases[] = {
      {"plain text", "data/intro.txt", "data/intro.txt", "data/intro.txt", "data/intro.txt"},
      {"empty", "", "", "", ""},
      {"control bytes", std::string("\0\x01\x1B[1m\x1F\x7F", 8), "\\x00\\x01\\x1B[1m\\x1F\\x7F",
       "\\x00\\x01\\x1B[1m\\x1F\\x7F", "\\x00\\x01\\x1B[1m\\x1F\\x7F"},
      {"backslash", "a\\b\\x41", "a\\\\b\\\\x41", "a\\b\\x41", "a\\b\\x41"},
      {"U+0080 and U+009F in UTF-8", "\xC2\x80-\xC2\x9F", "\\xC2\\x80-\\xC2\\x9F",
       "\\xC2\\x80-\\xC2\\x9F", "\xC2\x80-\xC2\x9F"},
      {"U+00A0 and U+00E9 in UTF-8", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9",
       "\xC2\xA0\xC3\xA9"},
      {"C1 bytes alone", "\x80\x85\x9F", "\\x80\\x85\\x9F", "\\x80\\x85\\x9F", "\x80\x85\x9F"},
      {"other bytes alone", "\xA0\xE9\xFF", "\xA0\xE9\xFF", "\xA0\xE9\xFF", "\xA0\xE9\xFF"},
      {"sequences whose continuations are 0x80 to 0x9F", "\xE2\x80\xA6\xF0\x9F\x98\x80",
       "\xE2\x80\xA6\xF0\x9F\x98\x80", "\xE2\x80\xA6\xF0\x9F\x98\x80",
       "\xE2\x80\xA6\xF0\x9F\x98\x80"},
      {"a lead byte without its continuation", "\xE2\x80", "\xE2\\x80", "\xE2\\x80", "\xE2\x80"},
      {"C2 before a byte that continues nothing", "\xC2\x85\xC2", "\\xC2\\x85\xC2",
       "\\xC2\\x85\xC2", "\xC2\x85\xC2"},
      {"overlong form of U+0005", "\xC0\x85", "\xC0\\x85", "\xC0\\x85", "\xC0\x85"},
      {"surrogate U+D800", "\xED\xA0\x80", "\xED\xA0\\x80", "\xED\xA0\\x80", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xF4\\x90\\x80\\x80", "\xF4\\x90\\x80\\x80",
       "\xF4\x90\x80\x80"},
      {"control byte inside a sequence", "\xC3\x0A", "\xC3\\x0A", "\xC3\\x0A", "\xC3\\x0A"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Printable(c.name, {.backslash = true, .c1 = true}), c.all);
    EXPECT_EQ(Printable(c.name, {.backslash = false, .c1 = true}), c.noBackslash);
    EXPECT_EQ(Printable(c.name, {.backslash = false, .c1 = false}), c.neither);
  }
  EXPECT_EQ(Printable("\\\x85", {.backslash = true, .c1 = false}), "\\\\\x85");
}

// Shown by each program's rule: kel_pack always escapes, the backslash too where it is part of
// names; kel_unpack and kel_codec escape only for a terminal, never the backslash.
TEST(Printable, ShownByTheRuleTheProgramGives) {
  const std::string name = "a\\b\x1B[2J\xC2\x85\x85";
  const std::string escaped =
      os::kWindows ? "a\\b\\x1B[2J\\xC2\\x85\\x85" : "a\\\\b\\x1B[2J\\xC2\\x85\\x85";
  const std::string forTerminal =
      os::kWindows ? "a\\b\\x1B[2J\xC2\x85\x85" : "a\\b\\x1B[2J\\xC2\\x85\\x85";
  EXPECT_EQ(Shown(name, Showing::Escaped), escaped);
  EXPECT_EQ(Shown(name, Showing::ForTerminal), forTerminal);
  EXPECT_EQ(Shown(name, Showing::AsStored), name);
  EXPECT_EQ(OnTerminal(true), Showing::ForTerminal);
  EXPECT_EQ(OnTerminal(false), Showing::AsStored);
}

} // namespace
} // namespace kel
