// The option table and its parser. Each command's options are the rows whose `commands` hold it;
// a message about an option always names it as the user spelled it.
#include "pack/options.h"

#include "format/printable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kel::pack {

namespace {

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
  if (a.listForm != ListForm::Lines && a.listForm != form)
    return a.listFormSpelled + " and " + std::string(spelled) + " exclude each other";
  a.listForm = form;
  a.listFormSpelled = spelled;
  return {};
}

// clang-format off
constexpr Option kOptions[] = {
    {'h', "help", nullptr, kCreate | kList | kExtract | kCheck | kUpdate | kDelete | kDiff | kMount | kUnmount,
     [](Arguments &a, std::string_view, Value) { a.help = true; return std::string(); }},
    {'C', "directory", "DIR", kWriters | kExtract,
     [](Arguments &a, std::string_view spelled, Value value) {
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
       a.storedAs.resize(a.operands.size());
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
       a.fuseOptions += (a.fuseOptions.empty() ? "" : ",") + value;
       return std::string();
     }},
};
// clang-format on

constexpr const char *kCommandWords[] = {"create", "list", "extract", "check",  "update",
                                         "delete", "diff", "mount",   "unmount"};

// The edits (one byte put in, taken out or changed, or two neighbours swapped) that turn `a`
// into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t & { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i)
    at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      at(i, j) = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  return at(a.size(), b.size());
}

// Whether `typed` is near enough to `word` to be a typing slip: a third of its bytes may be
// wrong, and at least one.
bool Near(std::string_view typed, std::string_view word) {
  return EditDistance(typed, word) <= std::max<std::size_t>(1, word.size() / 3);
}

bool ValidFor(const Option &option, Command command) {
  return (option.commands & CommandBit(command)) != 0;
}

// The long option of `command` nearest to `typed`, as "--name", or empty when none is near.
std::string NearestOption(Command command, std::string_view typed) {
  std::string nearest;
  std::size_t best = 0;
  for (const Option &option : kOptions) {
    if (!ValidFor(option, command) || !Near(typed, option.name))
      continue;
    std::size_t distance = EditDistance(typed, option.name);
    if (nearest.empty() || distance < best) {
      nearest = std::string("--") + option.name;
      best = distance;
    }
  }
  return nearest;
}

std::string Unknown(std::string_view spelled, const std::string &nearest) {
  std::string problem = "unknown option '" + Shown(spelled, Showing::Escaped) + "'";
  if (!nearest.empty())
    problem += " (did you mean " + nearest + "?)";
  return problem;
}

std::string NotAnOptionOf(std::string_view spelled, Command command) {
  return Shown(spelled, Showing::Escaped) + " is not an option of " + CommandWord(command);
}

// The option `--name` of `command`: its exact name, or the one option whose name begins with
// `name`. Null, with the problem, when there is none.
const Option *FindLong(Command command, std::string_view name, std::string &problem) {
  const std::string spelled = "--" + std::string(name);
  for (const Option &option : kOptions)
    if (name == option.name) {
      if (ValidFor(option, command))
        return &option;
      problem = NotAnOptionOf(spelled, command);
      return nullptr;
    }
  const Option *found = nullptr;
  std::size_t count = 0;
  std::string candidates;
  for (const Option &option : kOptions)
    if (ValidFor(option, command) && !name.empty() &&
        std::string_view(option.name).substr(0, name.size()) == name) {
      candidates += std::string(count > 0 ? ", " : "") + "--" + option.name;
      found = &option;
      ++count;
    }
  if (count > 1) {
    problem = "option '" + spelled + "' is ambiguous (" + candidates + ")";
    return nullptr;
  }
  if (!found)
    problem = Unknown(spelled, NearestOption(command, name));
  return found;
}

// The option `-letter` of `command`; null, with the problem, when there is none. `group` is the
// argument the letter stands in, for a hint when it is a long name given with one dash.
const Option *FindShort(Command command, char letter, std::string_view group,
                        std::string &problem) {
  for (const Option &option : kOptions)
    if (option.letter == letter) {
      if (ValidFor(option, command))
        return &option;
      problem = NotAnOptionOf(std::string("-") + letter, command);
      return nullptr;
    }
  // "-exclude" was meant as "--exclude"; a single unknown letter gets no guess.
  if (group.size() > 2) {
    if (std::string nearest = NearestOption(command, group.substr(1)); !nearest.empty()) {
      problem = Unknown(group, nearest);
      return nullptr;
    }
  }
  problem = Unknown(std::string("-") + letter, "");
  return nullptr;
}

} // namespace

std::optional<Command> FindCommand(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kCommandWords); ++i)
    if (word == kCommandWords[i])
      return static_cast<Command>(i);
  return std::nullopt;
}

const char *CommandWord(Command command) {
  return kCommandWords[static_cast<std::size_t>(command)];
}

std::string NearestCommand(std::string_view word) {
  // The nearest; between two as near, the one that begins as `word` does longer ("umount":
  // unmount rather than mount).
  const char *nearest = nullptr;
  std::size_t best = 0;
  std::size_t bestStart = 0;
  for (const char *command : kCommandWords) {
    if (!Near(word, command))
      continue;
    const std::size_t distance = EditDistance(word, command);
    const std::string_view candidate = command;
    std::size_t start = 0;
    while (start < word.size() && start < candidate.size() && word[start] == candidate[start])
      ++start;
    if (!nearest || distance < best || (distance == best && start > bestStart)) {
      nearest = command;
      best = distance;
      bestStart = start;
    }
  }
  return nearest ? nearest : std::string();
}

std::span<const Option> Options() {
  return kOptions;
}

std::string ParseArguments(Command command, const std::vector<std::string> &args,
                           Arguments &arguments) {
  bool ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (ended || arg.size() < 2 || arg[0] != '-') {
      arguments.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      ended = true;
      continue;
    }
    std::string problem;
    if (arg[1] == '-') {
      const std::size_t equals = arg.find('=');
      const std::string_view name = std::string_view(arg).substr(2, equals - 2);
      if (name.empty()) // "--=x": no option is named
        return Unknown(std::string_view(arg).substr(0, 3), "");
      const Option *option = FindLong(command, name, problem);
      if (!option)
        return problem;
      const std::string spelled = std::string("--") + option->name;
      std::string value;
      if (!option->value) {
        if (equals != std::string::npos)
          return spelled + " takes no value";
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return spelled + " needs a " + option->value;
      }
      if (problem = option->set(arguments, spelled, value); !problem.empty())
        return problem;
      if (arguments.help)
        return {};
      continue;
    }
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const Option *option = FindShort(command, arg[j], arg, problem);
      if (!option)
        return problem;
      const std::string spelled = std::string("-") + arg[j];
      std::string value;
      if (option->value) {
        if (j + 1 < arg.size())
          value = arg.substr(j + 1);
        else if (i + 1 < args.size())
          value = args[++i];
        else
          return spelled + " needs a " + option->value;
        j = arg.size(); // the rest of the group was the value
      }
      if (problem = option->set(arguments, spelled, value); !problem.empty())
        return problem;
      if (arguments.help)
        return {};
    }
  }
  return {};
}

std::size_t CommandWordAt(const std::vector<std::string> &args) {
  // Whether an option takes the next argument as its value, by the option of any command that it
  // names or, shortened, begins the name of.
  auto takesNext = [](const std::string &arg) {
    if (arg[1] == '-') {
      if (arg.find('=') != std::string::npos)
        return false;
      const std::string_view name = std::string_view(arg).substr(2);
      bool value = false;
      for (const Option &option : kOptions) {
        if (name == option.name)
          return option.value != nullptr;
        if (std::string_view(option.name).substr(0, name.size()) == name)
          value = value || option.value != nullptr;
      }
      return value;
    }
    for (std::size_t j = 1; j < arg.size(); ++j)
      for (const Option &option : kOptions)
        if (option.letter == arg[j] && option.value)
          return j + 1 == arg.size(); // else the rest of the group is the value
    return false;
  };
  std::size_t i = 0;
  while (i < args.size() && args[i].size() >= 2 && args[i][0] == '-' && args[i] != "--")
    i += takesNext(args[i]) ? 2 : 1;
  return std::min(i, args.size());
}

} // namespace kel::pack
