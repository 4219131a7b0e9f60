// Member name masks: the cases where the rule departs from whole-string wildcard matching.
#include "format/masks.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

struct MaskCase {
  std::string name;
  std::string mask;
  bool match;
};

TEST(MatchMask, FollowsTheHeadAndTailRule) {
  const MaskCase cases[] = {
      {"README.TXT", "*.*", true},      // the all-matching mask
      {"README", "*.*", true},          // a name without a dot
      {"", "*.*", true},                // an empty name
      {"readme.txt", "*.TXT", true},    // ASCII letters are folded
      {"\xE4.TXT", "\xC4.TXT", false},  // bytes from 0x80 up are not folded
      {"\xE4.TXT", "\xE4.txt", true},   // but compare equal to themselves
      {"DATABASE.BIN", "DATA.*", true}, // the head meets only the name's first bytes
      {"ABCDEF.TXT", "A.TXT", true},    //
      {"DAT.BIN", "DATA.*", false},     // a literal of the head meets the name's dot
      {"DATA", "DATA.*", true},         // no dot in the name, tail of `*`
      {"AXYZ.TXT", "A*Q.TXT", true},    // bytes after `*` in the head are never compared
      {"FILE.DAT", "*.D*X", true},      // bytes after `*` in the tail are never compared
      {"A.B.TXT", "*.TXT", false},      // the tail starts after the name's first dot
      {"A.B.C", "*.B.C", true},         // later dots are ordinary bytes
      {"README.TX", "*.TXT", true},     // the name's tail runs out first
      {"README.TXTX", "*.TXT", false},  // the mask's tail runs out first
      {"README.TXT", "R*.T", false},    //
      {"README.", "*.TXT", false},      // the first comparison of the tail is always made
      {"README.", "*.?", true},         // `?` accepts the position past the name's end
      {"TXT", "*.TXT", true},           // no dot: the name is compared whole with the tail
      {"T", "*.TXT", true},             //
      {"A.TXT", "???.TXT", true},       // `?` accepts the name's dot and positions past its end
      {"R.README", "README", true},     // mask without a dot: first byte, then the tail
      {"READ", "README", true},         //
      {"README.TXT", "README", false},  //
      {"XEADME", "README", false},      // the first byte is still compared in the head
      {"A.B", "?", true},               //
      {"AB", "?", false},               //
      {"README", "README.", false},     // a mask whose first dot is its last byte
      {"README.", "README.", false},    //
      {".TXT", ".TXT", true},           // a leading dot is compared with the name's first byte
      {"A.TXT", ".TXT", false},         //
      {"", "?", true},                  // an empty name: every position is past its end
      {"", "*.TXT", false},             //
      {"anything", "", false},          // an empty mask matches nothing
      {"*.*", "*.TXT", false},          // wildcards in a name are ordinary bytes
      {"a*b.txt", "A?B.TXT", true},     //
      {"DATA.BIN", "*", true},          // `*` alone ends the head, then matches the tail
      {"", "*", true},                  // a mask without a dot is its own tail as well
  };
  for (const MaskCase &c : cases)
    EXPECT_EQ(MatchMask(c.name, c.mask), c.match)
        << '"' << c.name << "\" against \"" << c.mask << '"';
}

TEST(MatchAnyMask, IsTrueWhenAnyMaskMatches) {
  const std::vector<std::string> masks = {"*.TXT", "README"};
  EXPECT_TRUE(MatchAnyMask("README.TX", masks));
  EXPECT_TRUE(MatchAnyMask("READ", masks));
  EXPECT_FALSE(MatchAnyMask("A.B.TXT", masks));
  EXPECT_FALSE(MatchAnyMask("README.TXT", {}));
}

} // namespace
} // namespace kel
