// Command lines read by a program's table of options, with the grammar of getopt_long; kel_pack
// and kel_codec read theirs here. Each row of a table gives an option's spellings, whether it
// takes a value, the commands it belongs to and what it sets in the program's own arguments; a
// message about an option always names it as the user spelled it.
#pragma once

#include "format/printable.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::cli {

// One option of a program whose command line is read into an `Arguments`.
template <class Arguments> struct Option {
  char letter;       // the short spelling "-x"; 0 when there is none
  const char *name;  // the long spelling "--name", without its dashes; null when there is none
  const char *value; // the value's name in messages ("DIR"); null for an option without one
  unsigned commands; // the commands it is valid for: bit i for the program's command i
  // Sets what the option gives; `spelled` is the option as the user gave it ("-C", or the whole
  // name of a shortened long one). Returns the problem (wrong usage), empty when there is none.
  std::string (*set)(Arguments &arguments, std::string_view spelled, const std::string &value);
  bool ends = false;  // the reading ends after it (-h, --help, --version)
  bool alone = false; // its short spelling is an argument of its own: "-12" is no -1 and -2
};

// How a program's messages word what the reading finds.
struct Wording {
  std::span<const char *const> commands; // the command words: commands[i] is command i
  Showing showing;                       // how the user's own text is shown in them
  char quote; // around an option it cannot name (unknown, ambiguous): '\'' or '"'
  // An option of another command is named with its command ("-T is an option of encode"), not
  // with the one it was given to ("-k is not an option of create").
  bool namesItsCommand = false;
};

// The edits (one byte put in, taken out or changed, or two neighbours swapped) that turn `a`
// into `b`.
std::size_t EditDistance(std::string_view a, std::string_view b);

// Whether `typed` is near enough to `word` to be a typing slip: a third of its bytes may be
// wrong, and at least one.
bool Near(std::string_view typed, std::string_view word);

// The texts of the problems the reading finds, in the program's wording.
std::string UnknownOption(const Wording &wording, std::string_view spelled,
                          const std::string &nearest);
std::string OtherCommandsOption(const Wording &wording, std::string_view spelled,
                                unsigned itsCommands, unsigned commands);
std::string AmbiguousOption(const Wording &wording, std::string_view spelled,
                            const std::string &candidates);

namespace detail {

template <class Arguments> bool ValidFor(const Option<Arguments> &option, unsigned commands) {
  return (option.commands & commands) != 0;
}

// The long option of `commands` nearest to `typed`, as "--name", or empty when none is near.
template <class Arguments>
std::string NearestOption(std::span<const Option<Arguments>> options, unsigned commands,
                          std::string_view typed) {
  std::string nearest;
  std::size_t best = 0;
  for (const Option<Arguments> &option : options) {
    if (!option.name || !ValidFor(option, commands) || !Near(typed, option.name))
      continue;
    const std::size_t distance = EditDistance(typed, option.name);
    if (nearest.empty() || distance < best) {
      nearest = std::string("--") + option.name;
      best = distance;
    }
  }
  return nearest;
}

// The option `--name` of `commands`: its exact name, or the one option whose name begins with
// `name`. Null, with the problem, when there is none.
template <class Arguments>
const Option<Arguments> *FindLong(std::span<const Option<Arguments>> options,
                                  const Wording &wording, unsigned commands, std::string_view name,
                                  std::string &problem) {
  const std::string spelled = "--" + std::string(name);
  for (const Option<Arguments> &option : options)
    if (option.name && name == option.name) {
      if (ValidFor(option, commands))
        return &option;
      problem = OtherCommandsOption(wording, spelled, option.commands, commands);
      return nullptr;
    }
  const Option<Arguments> *found = nullptr;
  std::size_t count = 0;
  std::string candidates;
  for (const Option<Arguments> &option : options)
    if (option.name && ValidFor(option, commands) && !name.empty() &&
        std::string_view(option.name).substr(0, name.size()) == name) {
      candidates += std::string(count > 0 ? ", " : "") + "--" + option.name;
      found = &option;
      ++count;
    }
  if (count > 1) {
    problem = AmbiguousOption(wording, spelled, candidates);
    return nullptr;
  }
  if (!found)
    problem = UnknownOption(wording, spelled, NearestOption(options, commands, name));
  return found;
}

// The option `-letter` of `commands`; null, with the problem, when there is none. `group` is the
// argument the letter stands in, for a hint when it is a long name given with one dash.
template <class Arguments>
const Option<Arguments> *FindShort(std::span<const Option<Arguments>> options,
                                   const Wording &wording, unsigned commands, char letter,
                                   std::string_view group, std::string &problem) {
  for (const Option<Arguments> &option : options)
    if (option.letter == letter) {
      if (ValidFor(option, commands))
        return &option;
      problem = OtherCommandsOption(wording, std::string("-") + letter, option.commands, commands);
      return nullptr;
    }
  // "-exclude" was meant as "--exclude"; a single unknown letter gets no guess.
  if (group.size() > 2) {
    if (std::string nearest = NearestOption(options, commands, group.substr(1)); !nearest.empty()) {
      problem = UnknownOption(wording, group, nearest);
      return nullptr;
    }
  }
  problem = UnknownOption(wording, std::string("-") + letter, "");
  return nullptr;
}

} // namespace detail

// Reads `args` into `arguments` (options by `options`, operands into `arguments.operands`), with
// the grammar of getopt_long: options before, between or after the operands; "--" ends the
// options, and a lone "-" is an operand; short options combine ("-vk"), and the last one of a
// group takes the rest of it as its value ("-Cdir") or else the next argument ("-C dir"); a long
// option takes its value after '=' ("--mask=X") or as the next argument, and may be shortened to
// any part of its start that names no other option of the commands ("--excl"); a group with an
// option that stands `alone` in it is unknown as a whole. `commands` holds the bits of the
// commands whose options are read; an option that ends the reading (-h) leaves the rest unread.
// Returns the problem (wrong usage), empty when there is none: an unknown option names the nearest
// one of the commands, an option of another command says so.
template <class Arguments>
std::string ParseArguments(std::span<const Option<Arguments>> options, const Wording &wording,
                           unsigned commands, const std::vector<std::string> &args,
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
        return UnknownOption(wording, std::string_view(arg).substr(0, 3), "");
      const Option<Arguments> *option = detail::FindLong(options, wording, commands, name, problem);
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
      if (option->ends)
        return {};
      continue;
    }
    for (std::size_t j = 1; j < arg.size(); ++j) {
      const Option<Arguments> *option =
          detail::FindShort(options, wording, commands, arg[j], arg, problem);
      if (!option)
        return problem;
      if (option->alone && arg.size() > 2)
        return UnknownOption(wording, arg, "");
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
      if (option->ends)
        return {};
    }
  }
  return {};
}

// Where the command word stands among a program's arguments, which may begin with options (as in
// "kel_pack -v create ..."), each with the value it takes as the next argument: the index of the
// first argument that is neither such an option nor its value ("--" included). It is
// args.size() when every argument is an option.
template <class Arguments>
std::size_t CommandWordAt(std::span<const Option<Arguments>> options,
                          const std::vector<std::string> &args) {
  // Whether an option takes the next argument as its value, by the option of any command that it
  // names or, shortened, begins the name of.
  auto takesNext = [options](const std::string &arg) {
    if (arg[1] == '-') {
      if (arg.find('=') != std::string::npos)
        return false;
      const std::string_view name = std::string_view(arg).substr(2);
      bool value = false;
      for (const Option<Arguments> &option : options) {
        if (!option.name)
          continue;
        if (name == option.name)
          return option.value != nullptr;
        if (std::string_view(option.name).substr(0, name.size()) == name)
          value = value || option.value != nullptr;
      }
      return value;
    }
    for (std::size_t j = 1; j < arg.size(); ++j)
      for (const Option<Arguments> &option : options)
        if (option.letter == arg[j] && option.value)
          return j + 1 == arg.size(); // else the rest of the group is the value
    return false;
  };
  std::size_t i = 0;
  while (i < args.size() && args[i].size() >= 2 && args[i][0] == '-' && args[i] != "--")
    i += takesNext(args[i]) ? 2 : 1;
  return i < args.size() ? i : args.size();
}

} // namespace kel::cli
