// The split of a raw command line into arguments, as the Windows build reads GetCommandLineA.
// Quoting can only be tested here: Wine re-quotes the arguments it is given, so an end-to-end run
// never sees a raw command line of the test's choosing.
#include "program/runtime/arguments.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(SplitCommandLine, SplitsRawCommandLinesIntoArguments) {
  using Args = std::vector<std::string>;
  const std::string longArgument(1000, 'x');
  struct Case {
    std::string line;
    Args arguments;
  } cases[] = {
      // Separators: blanks and every control character, in runs, at either end.
      {"", {}},
      {"   \t ", {}},
      {"prog", {"prog"}},
      {"prog a.dat *.txt", {"prog", "a.dat", "*.txt"}},
      {"  prog\ta.dat\r\n*.txt\x01x\x1f y  ", {"prog", "a.dat", "*.txt", "x", "y"}},
      // Bytes above 0x7F are never separators.
      {"prog \xe9t\xe9.dat", {"prog", "\xe9t\xe9.dat"}},
      // Double quotes group, blanks included, and are removed.
      {"prog \"my archive.dat\" \"*.txt\"", {"prog", "my archive.dat", "*.txt"}},
      {"\"C:\\Program Files\\kel_unpack.exe\" x.dat",
       {"C:\\Program Files\\kel_unpack.exe", "x.dat"}},
      {"prog \" \"", {"prog", " "}},
      {"prog \"a\tb\"", {"prog", "a\tb"}},
      // Quoted and unquoted stretches next to each other form one argument.
      {"prog a\"b c\"d e", {"prog", "ab cd", "e"}},
      {"prog \"a\"\"b\"", {"prog", "ab"}},
      {"prog a\"\"b", {"prog", "ab"}},
      {"prog \"a\"\" b\"", {"prog", "a b"}},
      {"prog a\"\"", {"prog", "a"}},
      // There is no escape character: a backslash is an ordinary byte, also before a quote.
      {"prog a\\\"b c\" d", {"prog", "a\\b c", "d"}},
      {"prog \"dir\\\\\" x", {"prog", "dir\\\\", "x"}},
      {"prog dir\\ x", {"prog", "dir\\", "x"}},
      // An unclosed quote runs to the end of the line.
      {"prog \"open to the end", {"prog", "open to the end"}},
      {"prog a \"", {"prog", "a"}},
      // Empty quoted pairs before an argument are skipped: no argument is ever empty.
      {"prog \"\" b", {"prog", "b"}},
      {"prog \"\"\"\" \"\" b", {"prog", "b"}},
      {"prog \"\"", {"prog"}},
      {"prog \"\"b", {"prog", "b"}},
      {"prog \"\"\"a b\"", {"prog", "a b"}},
      {"\"\" prog a", {"prog", "a"}},
      // Arguments of any length are taken whole.
      {"prog " + longArgument + " \"" + longArgument + " y\"",
       {"prog", longArgument, longArgument + " y"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("command line: [" + c.line + "]");
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments);
  }
}

} // namespace
} // namespace kel
