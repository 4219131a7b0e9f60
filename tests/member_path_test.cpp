// Which stored names may be written, and where, under the POSIX and the Windows rules.
#include "format/member_path.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

struct PathCase {
  std::string stored;
  const char *posix;   // nullptr: refused
  const char *windows; // nullptr: refused
};

TEST(MemberPath, RefusesNamesThatLeaveTheCurrentDirectory) {
  const PathCase cases[] = {
      {"intro.txt", "intro.txt", "intro.txt"},
      {"sub\\dir\\a.bin", "sub/dir/a.bin", "sub\\dir\\a.bin"},
      {"sub/a.bin", "sub/a.bin", "sub/a.bin"},
      {"", "", ""}, // fails later, at creation
      {"..foo", "..foo", "..foo"},
      {"a..b/c", "a..b/c", "a..b/c"},
      {"./a", "./a", "./a"},
      {"/etc/passwd", nullptr, nullptr},
      {"\\windows\\x", nullptr, nullptr},
      {"C:x.dat", nullptr, nullptr},
      {"z:\\x", nullptr, nullptr},
      {"..", nullptr, nullptr},
      {"../x", nullptr, nullptr},
      {"..\\x", nullptr, nullptr},
      {"a/../../x", nullptr, nullptr},
      {"a\\..\\b", nullptr, nullptr},
      {"a/..", nullptr, nullptr},
      {"a\\b/..\\c", nullptr, nullptr},
      // Windows only: streams and drives, device names, dots read as "..".
      {"a:b", nullptr, nullptr},
      {"ab:c", "ab:c", nullptr},
      {"1:x", "1:x", nullptr},
      {"file.txt:stream", "file.txt:stream", nullptr},
      {"CON", "CON", nullptr},
      {"con.txt", "con.txt", nullptr},
      {"sub/Lpt1.log", "sub/Lpt1.log", nullptr},
      {"nul /x", "nul /x", nullptr},
      {"aux.tar.gz", "aux.tar.gz", nullptr},
      {"COM0", "COM0", "COM0"},
      {"conout$", "conout$", nullptr},
      {"sub/CONIN$.txt", "sub/CONIN$.txt", nullptr},
      {"COM\xB9.log", "COM\xB9.log", nullptr},
      {"lpt\xB3", "lpt\xB3", nullptr},
      {"COM\xB4", "COM\xB4", "COM\xB4"},
      {"COM10", "COM10", "COM10"},
      {"CONSOLE.txt", "CONSOLE.txt", "CONSOLE.txt"},
      {"... /x", "... /x", nullptr},
      {"a/.. ", "a/.. ", nullptr},
      // Windows only: bytes it cannot hold in a name, and components it would store under
      // another name ("x." and "x " as "x"); "." stays the current directory.
      {"a<b", "a<b", nullptr},
      {"sub/a>b", "sub/a>b", nullptr},
      {"say \"hi\"", "say \"hi\"", nullptr},
      {"a|b", "a|b", nullptr},
      {"what?", "what?", nullptr},
      {"*.txt", "*.txt", nullptr},
      {"tab\tname", "tab\tname", nullptr},
      {"\x01", "\x01", nullptr},
      {"dir\x1F/x", "dir\x1F/x", nullptr},
      {"del\x7F", "del\x7F", "del\x7F"},
      {"name.", "name.", nullptr},
      {"name ", "name ", nullptr},
      {"dir./x", "dir./x", nullptr},
      {"dir \\x", "dir /x", nullptr},
      {". /x", ". /x", nullptr},
      {"a/.", "a/.", "a/."},
      {"a/./b", "a/./b", "a/./b"},
      {".hidden", ".hidden", ".hidden"},
      {" lead/x", " lead/x", " lead/x"},
      {"in side.x y", "in side.x y", "in side.x y"},
  };
  for (const PathCase &c : cases) {
    std::optional<std::string> posix = MemberPath(c.stored, PathRules::Posix);
    std::optional<std::string> windows = MemberPath(c.stored, PathRules::Windows);
    EXPECT_EQ(posix.has_value(), c.posix != nullptr) << c.stored;
    EXPECT_EQ(windows.has_value(), c.windows != nullptr) << c.stored;
    if (posix && c.posix) {
      EXPECT_EQ(*posix, c.posix) << c.stored;
    }
    if (windows && c.windows) {
      EXPECT_EQ(*windows, c.windows) << c.stored;
    }
  }
}

} // namespace
} // namespace kel
