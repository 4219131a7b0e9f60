// The option table. Each command's options are the rows whose `commands` hold it.
#include "pack/options.h"

#include <cstddef>
#include <iterator>

namespace kel::pack {

namespace {

// Each command is one bit, its enumerator's place in Command: kMount is 1u << 7. A row's
// `commands` joins such bits with '|', and ParseArguments tests them against the bit of the
// command being read.
constexpr unsigned kCreate = CommandBit(Command::Create);
constexpr unsigned kList = CommandBit(Command::List);
constexpr unsigned kExtract = CommandBit(Command::Extract);
constexpr unsigned kCheck = CommandBit(Command::Check);
constexpr unsigned kUpdate = CommandBit(Command::Update);
constexpr unsigned kDelete = CommandBit(Command::Delete);
constexpr unsigned kDiff = CommandBit(Command::Diff);
constexpr unsigned kMount = CommandBit(Command::Mount);
constexpr unsigned kUnmount = CommandBit(Command::Unmount);
// The commands that write an archive from files.
constexpr unsigned kWriters = kCreate | kUpdate;
// The commands that show the progress line.
constexpr unsigned kLong = kCreate | kUpdate | kDelete | kExtract;

using Value = const std::string &;

// Sets list's form; two different forms exclude each other.
std::string SetListForm(Arguments &a, std::string_view spelled, ListForm form) {
  // Lines is the default, so the first form given is always taken and giving the same one again
  // passes. "--json --names" fails, naming the first option as it was spelled.
  if (a.listForm != ListForm::Lines && a.listForm != form)
    return a.listFormSpelled + " and " + std::string(spelled) + " exclude each other";
  a.listForm = form;
  a.listFormSpelled = spelled;
  return {};
}

// clang-format off
constexpr Option kOptions[] = {
    {'h', "help", nullptr, kCreate | kList | kExtract | kCheck | kUpdate | kDelete | kDiff | kMount | kUnmount,
     [](Arguments &a, std::string_view, Value) { a.help = true; return std::string(); }, true},
    {'C', "directory", "DIR", kWriters | kExtract,
     [](Arguments &a, std::string_view spelled, Value value) {
       // The check runs before the value is stored, so a second -C is refused even when it names
       // the same directory.
       if (a.directory)
         return std::string(spelled) + " given twice";
       if (value.empty())
         return std::string("an empty name is no directory");
       a.directory = value;
       return std::string();
     }},
    {0, "charset", "CHARSET", kCreate | kList | kExtract | kCheck | kUpdate | kDelete | kDiff | kMount,
     [](Arguments &a, std::string_view spelled, Value value) {
       if (a.charset)
         return std::string(spelled) + " given twice";
       if (value.empty())
         return std::string("an empty name is no character set");
       a.charset = value;
       return std::string();
     }},
    {0, "exclude", "PATTERN", kWriters | kList | kExtract | kDiff,
     [](Arguments &a, std::string_view, Value value) {
       if (value.empty())
         return std::string("an empty PATTERN excludes nothing");
       // Every --exclude is kept in the order given; none replaces another.
       a.excludes.push_back(value);
       return std::string();
     }},
    {0, "as", "NAME", kWriters,
     [](Arguments &a, std::string_view spelled, Value value) {
       // It names the PATH just before it; the first operand is the ARCHIVE.
       if (a.operands.size() < 2)
         return std::string(spelled) + " follows the PATH whose member it names";
       if (value.empty())
         return std::string("an empty NAME is no member name");
       // Growing `storedAs` to the count of operands gives its last slot to the PATH just read.
       // With operands {archive, a, b}, --as fills slot 2, the one for "b"; the slots of PATHs
       // given no --as stay empty.
       a.storedAs.resize(a.operands.size());
       // A slot that is already filled means that this PATH already has its --as.
       if (!a.storedAs.back().empty())
         return std::string(spelled) + " given twice for one PATH";
       a.storedAs.back() = value;
       return std::string();
     }},
    {0, "force", nullptr, kCreate,
     [](Arguments &a, std::string_view, Value) { a.force = true; return std::string(); }},
    {'L', "dereference", nullptr, kWriters,
     [](Arguments &a, std::string_view, Value) { a.dereference = true; return std::string(); }},
    {0, "portable", nullptr, kWriters | kCheck,
     [](Arguments &a, std::string_view, Value) { a.portable = true; return std::string(); }},
    {'m', "mask", "MASK", kList | kExtract | kDiff,
     [](Arguments &a, std::string_view, Value value) {
       if (value.empty())
         return std::string("an empty MASK selects nothing");
       a.masks.push_back(value);
       return std::string();
     }},
    {'k', "keep-old-files", nullptr, kExtract,
     [](Arguments &a, std::string_view, Value) { a.keepOld = true; return std::string(); }},
    {0, "skip-old-files", nullptr, kExtract,
     [](Arguments &a, std::string_view, Value) { a.skipOld = true; return std::string(); }},
    {'v', "verbose", nullptr, kWriters | kExtract | kDelete,
     [](Arguments &a, std::string_view, Value) { a.verbose = true; return std::string(); }},
    {0, "progress", nullptr, kLong,
     [](Arguments &a, std::string_view, Value) { a.progress = true; return std::string(); }},
    {0, "no-progress", nullptr, kLong,
     [](Arguments &a, std::string_view, Value) { a.progress = false; return std::string(); }},
    {0, "names", nullptr, kList,
     [](Arguments &a, std::string_view spelled, Value) {
       // All four list forms go through SetListForm, so any two different ones given together
       // exclude each other.
       return SetListForm(a, spelled, ListForm::Names);
     }},
    {'0', "null", nullptr, kList,
     [](Arguments &a, std::string_view spelled, Value) {
       return SetListForm(a, spelled, ListForm::Null);
     }},
    {0, "json", nullptr, kList,
     [](Arguments &a, std::string_view spelled, Value) {
       return SetListForm(a, spelled, ListForm::Json);
     }},
    {0, "sha256", nullptr, kList,
     [](Arguments &a, std::string_view spelled, Value) {
       return SetListForm(a, spelled, ListForm::Sha256);
     }},
    {'O', "to-stdout", nullptr, kExtract,
     [](Arguments &a, std::string_view, Value) { a.toStdout = true; return std::string(); }},
    {'q', "brief", nullptr, kDiff,
     [](Arguments &a, std::string_view, Value) { a.brief = true; return std::string(); }},
    {'f', "foreground", nullptr, kMount,
     [](Arguments &a, std::string_view, Value) { a.foreground = true; return std::string(); }},
    {'o', "options", "OPTIONS", kMount,
     [](Arguments &a, std::string_view, Value value) {
       if (value.empty())
         return std::string("an empty OPTIONS gives no option");
       // Each -o value is added after a ',', with none before the first: "-o ro -o allow_other"
       // becomes "ro,allow_other".
       a.fuseOptions += (a.fuseOptions.empty() ? "" : ",") + value;
       return std::string();
     }},
};
// clang-format on

constexpr const char *kCommandWords[] = {"create", "list", "extract", "check",  "update",
                                         "delete", "diff", "mount",   "unmount"};

// kel_pack's messages: the user's text always escaped, an unknown option in single quotes.
constexpr cli::Wording kWording{
    .commands = kCommandWords, .showing = Showing::Escaped, .quote = '\''};

} // namespace

// A word's index in kCommandWords is cast to Command, so that table must list the words in the
// order of the enumerators.
std::optional<Command> FindCommand(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kCommandWords); ++i)
    if (word == kCommandWords[i])
      return static_cast<Command>(i);
  return std::nullopt;
}

const char *CommandWord(Command command) {
  // Indexes the table without a check; `command` must be one of the enumerators.
  return kCommandWords[static_cast<std::size_t>(command)];
}

std::string NearestCommand(std::string_view word) {
  // The nearest; between two as near, the one that begins as `word` does longer ("umount":
  // unmount rather than mount).
  const char *nearest = nullptr;
  std::size_t best = 0;
  std::size_t bestStart = 0;
  for (const char *command : kCommandWords) {
    // Only commands that cli::Near accepts are weighed, so a word far from all of them gets no
    // hint.
    if (!cli::Near(word, command))
      continue;
    const std::size_t distance = cli::EditDistance(word, command);
    const std::string_view candidate = command;
    std::size_t start = 0;
    // Counts the leading characters `word` shares with the command. For "umount", both "unmount"
    // and "mount" are one edit away; "unmount" shares "u" (1) and "mount" nothing (0), so
    // "unmount" wins.
    while (start < word.size() && start < candidate.size() && word[start] == candidate[start])
      ++start;
    // The first near command is taken whatever its distance. After that only a strictly smaller
    // distance, or an equal one with a longer shared start, replaces it, so a full tie keeps the
    // command listed earlier.
    if (!nearest || distance < best || (distance == best && start > bestStart)) {
      nearest = command;
      best = distance;
      bestStart = start;
    }
  }
  // An empty string means that no command was near enough to suggest.
  return nearest ? nearest : std::string();
}

std::span<const Option> Options() {
  return kOptions;
}

std::string ParseArguments(Command command, const std::vector<std::string> &args,
                           Arguments &arguments) {
  // Passing the command's bit lets the parser tell an option that belongs to another command from
  // one that is unknown.
  return cli::ParseArguments<Arguments>(kOptions, kWording, CommandBit(command), args, arguments);
}

std::size_t CommandWordAt(const std::vector<std::string> &args) {
  // Needs the table, and not just the words, to know which options take the next argument as their
  // value and so must be stepped over.
  return cli::CommandWordAt<Arguments>(kOptions, args);
}

} // namespace kel::pack
