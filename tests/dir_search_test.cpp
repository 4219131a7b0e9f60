// The POSIX archive search: its wildcard matcher, and the names a search yields from a directory
// whose names hold `*` and `?` themselves.
#include "os/dir_search.h"

#include "sandbox.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(SearchMatcher, WildcardsInThePatternAlsoFaceWildcardsInTheName) {
  struct Case {
    const char *name;
    const char *mask;
    bool match;
  };
  const Case cases[] = {
      // A name that holds '*' is matched by every pattern that would match it as a plain byte.
      {"*a;", "*", true},
      {"*a;", "**", true},
      {"*a;", "*a*", true},
      {"*a;", "?a;", true},
      {"*a;", "*;", true},
      {"*a;", "*a;", true},
      {"*a;", "a*", false},
      {"*a;", "*b", false},
      {"x*y", "x*y", true},
      {"x*y", "x?y", true},
      {"x*y", "*y", true},
      {"xzy", "x*y", true}, // the pattern's '*' is a wildcard, never a literal
      // A name that holds '?'.
      {"?q", "?", false},
      {"?q", "??", true},
      {"?q", "*q", true},
      {"?q", "?q", true},
      {"aq", "?q", true},
      {"?q", "???", false},
      // Leading dots are ordinary bytes.
      {".hidden", "*", true},
      {".hidden", "?hidden", true},
      {".hidden", ".*", true},
      {"a.dat", ".*", false},
      // Empty runs: a '*' may stand for nothing, at either end or in the middle.
      {"ab", "a*b", true},
      {"ab", "*ab*", true},
      {"ab", "a**b", true},
      {"a", "a*", true},
      {"", "*", true},
      {"", "?", false},
      {"ab", "a", false},
      {"a", "ab", false},
      // Backtracking to the latest star.
      {"aaab", "*ab", true},
      {"abcabd", "*abd", true},
      {"abcabd", "a*c*d", true},
      {"abcabe", "a*c*d", false},
      // Case counts.
      {"A.DAT", "*.dat", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(os::MatchesWildcards(c.name, c.mask), c.match)
        << "name \"" << c.name << "\", pattern \"" << c.mask << "\"";
}

std::vector<std::string> Search(const std::string &pattern) {
  std::vector<std::string> names;
  for (os::FileSearch search(pattern); search.Found(); search.Next())
    names.push_back(search.Name());
  return names;
}

TEST(SearchDirectory, YieldsEveryMatchingNameInByteOrder) {
  test::Sandbox box;
  for (const char *name : {"*a;", "?q", "a*", "b.dat", "x*y"})
    box.Put(name, "x");
  box.Put("sub/inner.dat", "x"); // a directory is never yielded
  const std::string dir = box.Work().string() + "/";
  EXPECT_EQ(Search(dir + "*"), (std::vector<std::string>{"*a;", "?q", "a*", "b.dat", "x*y"}));
  EXPECT_EQ(Search(dir + "*a*"), (std::vector<std::string>{"*a;", "a*", "b.dat"}));
  EXPECT_EQ(Search(dir + "?q"), (std::vector<std::string>{"?q"}));
  EXPECT_EQ(Search(dir + "*;"), (std::vector<std::string>{"*a;"}));
  EXPECT_EQ(Search(dir + "*a;"), (std::vector<std::string>{"*a;"}));
  EXPECT_EQ(Search(dir + "s*"), (std::vector<std::string>{}));
}

} // namespace
} // namespace kel
