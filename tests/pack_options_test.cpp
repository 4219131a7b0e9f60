// kel_pack's option grammar, read directly from the parser: one table of command lines and what
// they give, and the help texts held to the option table.
#include "pack/help.h"
#include "pack/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace kel::pack {
namespace {

std::string Joined(const std::vector<std::string> &words) {
  std::string joined;
  for (const std::string &word : words) {
    if (!joined.empty())
      joined += ',';
    joined += word;
  }
  return joined;
}

// What the arguments set, in a few words: the operands, then each option given.
std::string Described(const Arguments &a) {
  std::string text(1, '['); // built up: GCC 12 warns about "[" + string
  text += Joined(a.operands);
  text += ']';
  if (a.help)
    text += " help";
  if (a.directory)
    text += " C=" + *a.directory;
  if (!a.excludes.empty())
    text += " exclude=" + Joined(a.excludes);
  if (!a.masks.empty())
    text += " mask=" + Joined(a.masks);
  if (a.force)
    text += " force";
  if (a.portable)
    text += " portable";
  if (a.verbose)
    text += " v";
  if (a.keepOld)
    text += " k";
  if (a.skipOld)
    text += " skip";
  if (a.progress)
    text += *a.progress ? " progress" : " no-progress";
  for (std::size_t i = 0; i < a.storedAs.size(); ++i)
    if (!a.storedAs[i].empty())
      text += " as" + std::to_string(i) + "=" + a.storedAs[i]; // for operands[i]
  if (a.listForm != ListForm::Lines)
    text += " form=" + a.listFormSpelled;
  if (a.toStdout)
    text += " O";
  if (a.brief)
    text += " q";
  return text;
}

TEST(PackOptions, ReadAsGetoptLongReadsThem) {
  using enum Command;
  struct Case {
    Command command;
    std::vector<std::string> args;
    std::string expected; // Described, or the problem
  } cases[] = {
      // Options before, between and after the operands; "--" ends them, "-" is an operand.
      {Create,
       {"-v", "a.dat", "--exclude", "*.o", "src", "--force"},
       "[a.dat,src] exclude=*.o force v"},
      {Create, {"a.dat", "--", "-v", "--force"}, "[a.dat,-v,--force]"},
      {Extract, {"-", "-v"}, "[-] v"},
      {Extract, {"a.dat", "--", "--"}, "[a.dat,--]"},
      // Short options combine; the last of a group takes the rest, or the next argument.
      {Extract, {"-vk", "a.dat"}, "[a.dat] v k"},
      {Extract, {"-vkCout", "a.dat"}, "[a.dat] C=out v k"},
      {Extract, {"a.dat", "-Cx3"}, "[a.dat] C=x3"},
      {Extract, {"a.dat", "-C", "-v"}, "[a.dat] C=-v"},
      {Extract, {"-mx", "-m", "*.y", "a.dat"}, "[a.dat] mask=x,*.y"},
      // A long option's value after '=' (which may be empty) or as the next argument.
      {List, {"--mask=*.txt", "--mask", "*.wav", "a.dat"}, "[a.dat] mask=*.txt,*.wav"},
      {List, {"--mask=", "a.dat"}, "an empty MASK selects nothing"},
      {Create, {"--directory=d", "a.dat", "f", "--exclude=a=b"}, "[a.dat,f] C=d exclude=a=b"},
      {Update,
       {"--directory", "d", "a.dat", "f", "--portable", "--verbose"},
       "[a.dat,f] C=d portable v"},
      // A long option shortened to a start that names one option of the command.
      {Create,
       {"--excl", "x", "--verb", "--no", "--por", "a.dat", "f"},
       "[a.dat,f] exclude=x portable v no-progress"},
      {Extract, {"--keep", "--skip", "a.dat"}, "[a.dat] k skip"},
      {Create, {"--p", "a.dat", "f"}, "option '--p' is ambiguous (--portable, --progress)"},
      {Create, {"--", "a"}, "[a]"},
      // check takes --portable, shortened as any long option, and a PATTERN option it does not.
      {Check, {"a.dat", "--port", "b.dat"}, "[a.dat,b.dat] portable"},
      {Check, {"--exclude", "x", "a.dat"}, "--exclude is not an option of check"},
      // The last of --progress and --no-progress holds.
      {Delete, {"--progress", "a.dat", "n", "--no-progress"}, "[a.dat,n] no-progress"},
      {Extract, {"--no-progress", "--progress", "a.dat"}, "[a.dat] progress"},
      // Help ends the reading: nothing after it is wrong usage.
      {Check, {"a.dat", "-h", "--bogus"}, "[a.dat] help"},
      {Create, {"--he"}, "[] help"},
      {Extract, {"-vh", "-q"}, "[] help v"},
      // Wrong usage.
      {Create, {"-q", "a.dat", "f"}, "-q is not an option of create"},
      {Create, {"-x", "a.dat", "f"}, "unknown option '-x'"},
      {Extract, {"-vx", "a.dat"}, "unknown option '-x'"},
      {Create, {"--exlude", "x", "a.dat"}, "unknown option '--exlude' (did you mean --exclude?)"},
      {Create, {"-exclude", "x", "a.dat"}, "unknown option '-exclude' (did you mean --exclude?)"},
      {Extract,
       {"--skip-olf-files", "a.dat"},
       "unknown option '--skip-olf-files' (did you mean --skip-old-files?)"},
      {List, {"a.dat", "--all"}, "unknown option '--all'"},
      {Extract, {"--force", "a.dat"}, "--force is not an option of extract"},
      {Create, {"-k", "a.dat"}, "-k is not an option of create"},
      {Delete, {"a.dat", "n", "-k"}, "-k is not an option of delete"},
      {Check, {"--mask", "x", "a.dat"}, "--mask is not an option of check"},
      {Create, {"--force=yes", "a.dat"}, "--force takes no value"},
      {Create, {"--forc=yes", "a.dat"}, "--force takes no value"},
      {Create, {"a.dat", "f", "-C"}, "-C needs a DIR"},
      {Create, {"a.dat", "f", "--exclude"}, "--exclude needs a PATTERN"},
      {List, {"a.dat", "-m"}, "-m needs a MASK"},
      {Extract, {"a.dat", "-vC"}, "-C needs a DIR"},
      {Create, {"-C", "d", "a.dat", "-C", "e", "f"}, "-C given twice"},
      // list's forms for scripts, one at a time (the same one twice is that one).
      {List, {"-0", "a.dat"}, "[a.dat] form=-0"},
      {List, {"a.dat", "--js", "--json"}, "[a.dat] form=--json"},
      {List, {"--names", "--sha256", "a.dat"}, "--names and --sha256 exclude each other"},
      {List, {"--n", "a.dat"}, "option '--n' is ambiguous (--names, --null)"},
      {Extract, {"-O", "-v"}, "[] v O"},
      {Extract, {"-vOm*.txt", "a.dat"}, "[a.dat] mask=*.txt v O"},
      {List, {"-O", "a.dat"}, "-O is not an option of list"},
      {Diff,
       {"-q", "old", "new", "--exclude=*.log", "-m", "*.txt", "doc"},
       "[old,new,doc] exclude=*.log mask=*.txt q"},
      {Diff, {"--brief", "--charset", "CP932", "old", "new"}, "[old,new] q"},
      {Diff, {"-v", "old", "new"}, "-v is not an option of diff"},
      {Update, {"-Cd", "--directory=e", "a.dat", "f"}, "--directory given twice"},
      {Extract, {"-C", "", "a.dat"}, "an empty name is no directory"},
      // --as names the PATH just before it, wherever the other options stand.
      {Update, {"a.dat", "f", "--as", "x/y"}, "[a.dat,f] as1=x/y"},
      {Create, {"a.dat", "f", "g", "--as=n", "-v", "h"}, "[a.dat,f,g,h] v as2=n"},
      {Create, {"-v", "a.dat", "f", "--as", "-v"}, "[a.dat,f] v as1=-v"},
      {Create, {"a.dat", "--", "f", "--as", "x"}, "[a.dat,f,--as,x]"},
      {Create, {"--as", "x", "a.dat", "f"}, "--as follows the PATH whose member it names"},
      {Create, {"a.dat", "--as", "x", "f"}, "--as follows the PATH whose member it names"},
      {Update, {"a.dat", "f", "--as", "x", "--as=y"}, "--as given twice for one PATH"},
      {Update, {"a.dat", "f", "--as="}, "an empty NAME is no member name"},
      {Update, {"a.dat", "f", "--as"}, "--as needs a NAME"},
      {Extract, {"a.dat", "f", "--as", "x"}, "--as is not an option of extract"},
      {Delete, {"-v", "a.dat", "*.bak"}, "[a.dat,*.bak] v"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(CommandWord(c.command)) + " " + Joined(c.args));
    Arguments arguments;
    std::string problem = ParseArguments(c.command, c.args, arguments);
    EXPECT_EQ(problem.empty() ? Described(arguments) : problem, c.expected);
  }
}

// Options may come before the command word: it is the first argument that is neither an option
// nor the value such an option takes as the next argument.
TEST(PackOptions, TheCommandWordComesAfterTheOptionsBeforeIt) {
  struct Case {
    std::vector<std::string> args;
    std::size_t at;
  } cases[] = {
      {{"create", "a.dat"}, 0},
      {{"-v", "create", "a.dat"}, 1},
      {{"-vk", "extract"}, 1},
      {{"-C", "d", "create"}, 2},
      {{"-Cd", "create"}, 1},
      {{"-vC", "d", "create"}, 2},
      {{"--directory", "d", "--exclude=x", "update"}, 3},
      {{"--dir", "d", "list"}, 2}, // shortened
      {{"--charset", "CP932", "list"}, 2},
      {{"--bogus", "list"}, 1}, // the command tells it is unknown
      {{"-v"}, 1},              // no command word
      {{"-C", "create"}, 2},    // "create" is -C's value
      {{"--", "create"}, 0},    // "--" is no option before the command
      {{"-", "create"}, 0},
      {{"unpack", "-v"}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CommandWordAt(c.args), c.at) << Joined(c.args);
}

TEST(PackOptions, CommandsByNameAndTheirNearestForASlip) {
  EXPECT_EQ(FindCommand("extract"), Command::Extract);
  EXPECT_EQ(FindCommand("Extract"), std::nullopt);
  EXPECT_EQ(FindCommand("x"), std::nullopt);
  EXPECT_EQ(NearestCommand("extrct"), "extract");
  EXPECT_EQ(NearestCommand("lsit"), "list");
  EXPECT_EQ(NearestCommand("unpack"), "");
  EXPECT_EQ(FindCommand("diff"), Command::Diff);
  EXPECT_EQ(NearestCommand("dif"), "diff");
}

// The spellings ("-C", "--directory") of the options of `command`, as the table gives them.
std::set<std::string> TableSpellings(Command command) {
  std::set<std::string> spellings;
  for (const Option &option : Options())
    if (option.commands & CommandBit(command)) {
      if (option.letter)
        spellings.insert(std::string("-") + option.letter);
      spellings.insert(std::string("--") + option.name);
    }
  return spellings;
}

// The spellings that the lines of the Options section of a help text begin with.
std::set<std::string> HelpSpellings(const std::string &help) {
  std::set<std::string> spellings;
  const std::size_t section = help.find("\nOptions");
  if (section == std::string::npos)
    return spellings;
  const std::size_t end = help.find("\n\n", section + 1);
  const std::regex line(R"(\n  (-[^ ,]+(, -[^ ,]+)*))");
  const std::regex spelling(R"(--?[A-Za-z0-9][\w-]*)");
  const std::string options = help.substr(section, end - section);
  for (auto it = std::sregex_iterator(options.begin(), options.end(), line);
       it != std::sregex_iterator(); ++it) {
    const std::string head = (*it)[1];
    for (auto s = std::sregex_iterator(head.begin(), head.end(), spelling);
         s != std::sregex_iterator(); ++s)
      spellings.insert(s->str());
  }
  return spellings;
}

TEST(PackOptions, EachHelpShowsExactlyTheOptionsOfItsCommand) {
  for (Command command : {Command::Create, Command::List, Command::Extract, Command::Check,
                          Command::Update, Command::Delete, Command::Diff}) {
    SCOPED_TRACE(CommandWord(command));
    const std::string help = HelpOf(command);
    EXPECT_EQ(HelpSpellings(help), TableSpellings(command)) << help;
    EXPECT_EQ(help.rfind(std::string("Usage: ") + UsageOf(command) + "\n", 0), 0u);
    EXPECT_NE(std::string(kProgramHelp).find(UsageOf(command) + std::string("\n")),
              std::string::npos);
  }
}

} // namespace
} // namespace kel::pack
