// How stored names are shown to a person: kel_unpack on a terminal (control bytes, and on POSIX
// the C1 controls) and kel_pack (also the backslash), so no name can steer a terminal and two
// different names never look alike.
#include "format/printable.h"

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

} // namespace
} // namespace kel
