// kel_pack's commands and options: one table that gives each option's spellings, whether it takes
// a value, the commands it belongs to and what it sets; every command's arguments are read by it
// with the parser of cli/options.h.
#pragma once

#include "cli/options.h"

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

// A row of the table; its `name` is never null, its `commands` are bits of CommandBit.
using Option = cli::Option<Arguments>;

constexpr unsigned CommandBit(Command command) {
  return 1u << static_cast<unsigned>(command);
}

// Every option of every command.
std::span<const Option> Options();

// Reads the arguments that follow the command word by the table, with the grammar of getopt_long
// (cli::ParseArguments): options before, between or after the operands, grouped ("-vk"), with
// their values joined ("-Cdir", "--mask=X") and shortened ("--excl"). A -h or --help ends the
// reading with `help` set. Returns the problem (wrong usage), empty when there is none; an
// unknown option names the nearest one of the command, an option of another command says so.
std::string ParseArguments(Command command, const std::vector<std::string> &args,
                           Arguments &arguments);

// Where the command word stands among kel_pack's arguments, which may begin with options (as in
// "kel_pack -v create ..."), each with the value it takes as the next argument: the index of the
// first argument that is neither such an option nor its value. It is the command word when
// FindCommand knows it; it is args.size() when every argument is an option.
std::size_t CommandWordAt(const std::vector<std::string> &args);

} // namespace kel::pack
