// Names as a terminal is shown them: what is escaped under each rule, and what stays.
#include "format/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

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

} // namespace
} // namespace kel
