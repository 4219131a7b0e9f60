// kel_pack's commands and options: one table that gives each option's spellings, whether it takes
// a value, the commands it belongs to and what it sets, and the one parser that reads every
// command's arguments by it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

enum class Command { Create, List, Extract, Check, Update, Delete, Diff, Mount, Unmount };

// What list writes of each member: the default line ("size offset name" and a summary), or one
// of the forms for scripts (see ListArchive and ListChecksums).
enum class ListForm { Lines, Names, Null, Json, Sha256 };

// The command named `word` ("create", "list", ...), if there is one.
std::optional<Command> FindCommand(std::string_view word);
// The word that names `command`.
const char *CommandWord(Command command);
// The command whose word is nearest to a mistyped `word`, as a hint; empty when none is near.
std::string NearestCommand(std::string_view word);

// What a command's arguments give.
struct Arguments {
  std::vector<std::string> operands;    // in their order
  bool help = false;                    // -h: nothing else is read
  std::optional<std::string> directory; // -C
  std::optional<std::string> charset;   // --charset: of the names in the archive
  std::vector<std::string> excludes;    // --exclude
  std::vector<std::string> masks;       // --mask
  // --as: the name operands[i] is stored under, empty for none; no longer than `operands`
  std::vector<std::string> storedAs;
  bool force = false;
  bool dereference = false; // -L: a walk follows links to directories
  bool portable = false;
  bool verbose = false;
  bool keepOld = false;                // -k
  bool skipOld = false;                // --skip-old-files
  std::optional<bool> progress;        // --progress / --no-progress; the last one given holds
  ListForm listForm = ListForm::Lines; // list: --names, -0, --json, --sha256 (one of them)
  std::string listFormSpelled;         // how that one was given, for a message
  bool toStdout = false;               // extract -O
  bool brief = false;                  // diff -q
  bool foreground = false;             // mount -f
  std::string fuseOptions;             // mount -o, each given joined by ','
};

struct Option {
  char letter;       // the short spelling "-x"; 0 when there is none
  const char *name;  // the long spelling "--name", without its dashes; never null
  const char *value; // the value's name in messages ("DIR"); null for an option without one
  unsigned commands; // the commands it is valid for: bits of CommandBit
  // Sets what the option gives; `spelled` is the spelling the user gave. Returns the problem
  // (wrong usage), empty when there is none.
  std::string (*set)(Arguments &arguments, std::string_view spelled, const std::string &value);
};

constexpr unsigned CommandBit(Command command) {
  return 1u << static_cast<unsigned>(command);
}

// Every option of every command.
std::span<const Option> Options();

// Reads the arguments that follow the command word, with the grammar of getopt_long: options
// before, between or after the operands; "--" ends the options, and a lone "-" is an operand;
// short options combine ("-vk"), and the last one of a group takes the rest of it as its value
// ("-Cdir") or else the next argument ("-C dir"); a long option takes its value after '='
// ("--mask=X") or as the next argument, and may be shortened to any part of its start that
// names no other option of the command ("--excl"). A -h or --help ends the reading with `help`
// set. Returns the problem (wrong usage), empty when there is none; an unknown option names the
// nearest one of the command, an option of another command says so.
std::string ParseArguments(Command command, const std::vector<std::string> &args,
                           Arguments &arguments);

// Where the command word stands among kel_pack's arguments, which may begin with options (as in
// "kel_pack -v create ..."), each with the value it takes as the next argument: the index of the
// first argument that is neither such an option nor its value. It is the command word when
// FindCommand knows it; it is args.size() when every argument is an option.
std::size_t CommandWordAt(const std::vector<std::string> &args);

} // namespace kel::pack
