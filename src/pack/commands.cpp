// kel_pack: creates VXBG archives, lists, extracts and checks what they hold, and updates and
// deletes members. Its output is that of an ordinary command-line tool: results on standard
// output, errors on standard error, LF line ends; exit status 0, 1 after an error, 64 after wrong
// usage.
#include "pack/commands.h"

#include "format/member_path.h"
#include "os/process.h"
#include "pack/check.h"
#include "pack/create.h"
#include "pack/extract.h"
#include "pack/files.h"
#include "pack/list.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace kel::pack;

constexpr int kExitError = 1;
constexpr int kExitUsage = 64;

constexpr const char *kCreateUsage = "kel_pack create ARCHIVE PATH...";
constexpr const char *kListUsage = "kel_pack list [--mask MASK]... ARCHIVE...";
constexpr const char *kExtractUsage =
    "kel_pack extract ARCHIVE [MASK...] [-C DIR] [-k|--skip-old-files] [-v]";
constexpr const char *kCheckUsage = "kel_pack check ARCHIVE...";
constexpr const char *kCommands = "kel_pack create|list|extract|check|update|delete ...";

constexpr const char *kHelp = R"(Usage: kel_pack create ARCHIVE PATH...
       kel_pack list [--mask MASK]... ARCHIVE...
       kel_pack extract ARCHIVE [MASK...] [-C DIR] [-k] [--skip-old-files] [-v]
       kel_pack check ARCHIVE...
       kel_pack update ARCHIVE PATH...
       kel_pack delete ARCHIVE NAME...

Creates, lists, extracts and checks VXBG resource archives, the archives that
kel_unpack extracts.

Commands:
  create   write ARCHIVE holding the files named by the PATHs
  list     show the members of each ARCHIVE and check it
  extract  write the members of ARCHIVE, creating directories as needed
  check    report damage and names that cannot be extracted everywhere
  update   replace members of ARCHIVE by the files the PATHs name, add new ones
  delete   remove the members NAME from ARCHIVE

Options:
  -h, --help   show this help
  --version    show the version of kel_pack

Run 'kel_pack COMMAND --help' for the details of a command.
)";

// KEL_VERSION is the project's version, set by the build.
constexpr const char *kVersion = "kel_pack " KEL_VERSION "\n";

constexpr const char *kCreateHelp = R"(Usage: kel_pack create ARCHIVE PATH...

Writes ARCHIVE holding each file named by a PATH, stored under that path with
'/' between its parts (a leading "./", empty and "." parts left out). A PATH
that is a directory is walked: its files are stored in byte-wise order of their
names, the directories themselves are not stored. A symbolic link to a file is
stored as the file's bytes; a link to a directory met in a walk is not followed.
A walk leaves out ARCHIVE itself, and kel_pack's own temporary files
(.kel_pack- and six letters or digits) with a note on standard error.

ARCHIVE "-" writes the archive to standard output, which must not be a
terminal (name a file called "-" as "./-"); a walk leaves out the file it goes
to.

Options:
  -C DIR             read the PATHs relative to DIR (ARCHIVE stays relative to
                     the current directory); once, before the PATHs
  --exclude PATTERN  leave out the walked files and directories (with all
                     they hold) whose stored name or last part matches
                     PATTERN: '*' any run of characters other than '/', '?'
                     one character, [...] one of a set; may be repeated
  --force            replace an existing ARCHIVE even when it is not a VXBG
                     archive
  --portable         refuse a name that Windows would refuse (a ':', a device
                     name such as CON or com1.dat); without it such a name is
                     stored with a warning on standard error
  -v                 show each stored name on standard error as it is written
  --progress         show the progress line even when standard error is no
                     terminal
  --no-progress      never show the progress line

ARCHIVE is replaced only when the new archive is complete: after any error it
is left as it was, and no partial file remains. On Linux the new archive has
no name until then, so even a killed run leaves nothing; elsewhere a killed
run can leave a temporary file beside ARCHIVE. When ARCHIVE is a symbolic
link, the file it leads to is written. Refused, with nothing written (every
problem found is reported, one line each):
  - an existing ARCHIVE that is not empty and is no VXBG archive (unless
    --force is given), or one you may not write;
  - an absolute PATH, or one with a ".." part;
  - a name that kel_unpack would refuse, or one holding a '\';
  - a file of 2 GiB or more, or names that overflow the directory;
  - ARCHIVE itself as a PATH;
  - two files that would be stored under the same name;
  - anything that is not a regular file or a directory.
A file that changes size, or whose path leads to another file, while it is
read is an error.

On a terminal, progress is shown on standard error when the work takes longer
than a second: the percent done, bytes and members, the rate and the time
left, and "writing to disk" while a replaced ARCHIVE reaches the disk.

Exit status: 0 when the archive was written, 1 after an error, 64 after wrong
usage.
)";

constexpr const char *kListHelp = R"(Usage: kel_pack list [--mask MASK]... ARCHIVE...

Shows one line per member of each ARCHIVE: its size in bytes, the offset of its
data in the file, and its name (control characters and C1 controls shown as
\xHH, a '\' as \\), then the number of members and their total size. With
several archives, each list begins with the archive's name and a colon, and an
empty line separates them.

Options:
  -m, --mask MASK  show only the members that kel_unpack would select with the
                   MASKs (repeatable); a MASK that selects nothing in an
                   archive is an error

Each archive is checked as kel_unpack checks it, and every member's data must
lie within the file. A damaged archive is listed up to the damage, which is
then reported on standard error. An ARCHIVE that is a pipe, such as /dev/stdin,
is read to its end, and so is standard input for an ARCHIVE '-'.

Exit status: 0 when every archive is sound and every MASK selected a member, 1
otherwise, 64 after wrong usage.
)";

constexpr const char *kExtractHelp =
    R"(Usage: kel_pack extract ARCHIVE [MASK...] [-C DIR] [-k] [--skip-old-files] [-v]
                        [--progress|--no-progress]

Writes the members of ARCHIVE that kel_unpack would select with the MASKs (no
MASK: every member) beneath DIR (default: the current directory), creating
missing directories. An ARCHIVE '-' is read from standard input.

Options:
  -C DIR                 extract beneath DIR, which must exist
  -k, --keep-old-files   leave an existing file as it is and report it
  --skip-old-files       leave an existing file as it is, silently
  -v                     show each name on standard output as it is written
  --progress             show the progress line even when standard error is no
                         terminal
  --no-progress          never show the progress line

kel_unpack's rules hold: a name it refuses (absolute, a drive, a ".." part) and
a path with a symbolic link as a directory part are refused; an existing
directory, a file no one may write, and the archive itself are never
replaced; a link, a special file or a file of several names at a member's
path is replaced, never written through. A member appears under its name only
once it is whole, so an interrupted or failed extraction leaves no half file.
A name stored twice: the later copy wins (with -k the first stays). A refused
or failed member is reported on standard error and the next one follows; a
damaged archive is extracted up to the damage, which is then reported. On a
terminal, progress is shown on standard error when the work takes longer than a
second.

Exit status: 0 when every selected member was written, 1 otherwise (also when
-k left a file), 64 after wrong usage.
)";

constexpr const char *kCheckHelp = R"(Usage: kel_pack check ARCHIVE...

Checks each ARCHIVE as list does and also its names: names kel_unpack refuses,
names only Windows refuses (a ':' or a device name such as CON or com1.dat),
names stored twice, and names that differ only in letter case (they collide on
Windows). Each finding is one line on standard output:
  ARCHIVE: "NAME": finding
or "ARCHIVE: finding" for damage. An ARCHIVE '-' is read from standard input.

Exit status: 0 when every archive is clean, 1 after any finding or error, 64
after wrong usage.
)";

constexpr const char *kUpdateUsage = "kel_pack update ARCHIVE PATH...";
constexpr const char *kDeleteUsage = "kel_pack delete ARCHIVE NAME...";

constexpr const char *kUpdateHelp = R"(Usage: kel_pack update ARCHIVE PATH...

Rewrites the existing ARCHIVE: a member whose stored name a PATH gives gets
that file's bytes in its place, and the files whose names are not in ARCHIVE
yet are added at its end. The PATHs are read and named as create reads and
names them, and every other member keeps its place and its bytes.

Options (as for create):
  -C DIR             read the PATHs relative to DIR; once, before the PATHs
  --exclude PATTERN  leave out the walked files and directories that match
  -v                 show each stored name on standard error as it is written
  --progress         show the progress line even when standard error is no
                     terminal
  --no-progress      never show the progress line

The new archive replaces ARCHIVE only when it is complete, keeping its
permissions; after any error ARCHIVE is left as it was. A damaged ARCHIVE and
every refusal of create are reported, with nothing written.

Exit status: 0 when the archive was written, 1 after an error, 64 after wrong
usage.
)";

constexpr const char *kDeleteHelp = R"(Usage: kel_pack delete ARCHIVE NAME...

Rewrites the existing ARCHIVE without the members stored under the NAMEs (each
NAME as list shows it: \\ for a '\', \xHH for a control byte; every copy of a
name stored twice). Every other member keeps its place and its bytes. A NAME
that no member has, or with a '\' that begins neither \\ nor \xHH, is an error,
and nothing is written.

Options:
  --progress     show the progress line even when standard error is no
                 terminal
  --no-progress  never show the progress line

The new archive replaces ARCHIVE only when it is complete, keeping its
permissions; after any error ARCHIVE is left as it was.

Exit status: 0 when the archive was written, 1 after an error, 64 after wrong
usage.
)";

void PrintError(const std::string &text) {
  std::fflush(stdout);
  std::fprintf(stderr, "kel_pack: %s\n", text.c_str());
}

int UsageError(const std::string &problem, const char *usage) {
  PrintError(problem + "; usage: " + usage + " (see --help)");
  return kExitUsage;
}

// Standard output after a command wrote to it: false, with the message, when it failed.
bool OutputWritten() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    PrintError("cannot write to standard output");
    return false;
  }
  return true;
}

int RunHelp(const char *text) {
  std::fputs(text, stdout);
  return OutputWritten() ? 0 : kExitError;
}

// The options of `create`, as the command line gave them.
struct CreateCommand {
  PlanOptions plan;
  bool directoryGiven = false;
  // --progress / --no-progress; without either, whether standard error is a terminal.
  std::optional<bool> progress;
  bool verbose = false;
  bool portable = false;
};

// Each stored name that Windows would refuse (a ':', a device name such as CON): a warning, or
// with --portable an error. False when `portable` and there is one.
bool CheckPortable(const std::vector<Member> &members, bool portable) {
  bool clean = true;
  for (const Member &member : members)
    if (!kel::MemberPath(member.name, kel::PathRules::Windows)) {
      PrintError(std::string(portable ? "" : "warning: ") + Shown(member.source) +
                 ": Windows would refuse the name " + Quoted(member.name));
      clean = false;
    }
  return clean || !portable;
}

int RunCreate(const std::vector<std::string> &operands, const CreateCommand &command) {
  if (operands.size() < 2)
    return UsageError("create needs an ARCHIVE and at least one PATH", kCreateUsage);
  const std::string &archive = operands[0];
  if (archive == kStandardOutput && kel::os::IsTerminal(kel::os::StandardStream::Output)) {
    PrintError("standard output is a terminal; an archive is not written to one");
    return kExitError;
  }
  std::vector<std::string> paths(operands.begin() + 1, operands.end());
  // An archive that is replaced waits for the runs already editing it.
  kel::os::File lock;
  if (archive != kStandardOutput)
    lock = LockForRewrite(kel::os::ResolveLink(archive));
  std::vector<std::string> problems;
  std::vector<Member> members = PlanMembers(archive, paths, command.plan, problems);
  if (!problems.empty()) {
    for (const std::string &problem : problems)
      PrintError(problem);
    return kExitError;
  }
  if (!CheckPortable(members, command.portable))
    return kExitError; // nothing written
  WriteOptions write;
  write.showProgress =
      command.progress.value_or(kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput));
  write.verbose = command.verbose;
  write.lock = &lock;
  WriteArchive(archive, members, write);
  return 0;
}

// Takes a `create` option at args[i] (moving i past its value); false when it is none of them.
// Sets `problem` for wrong usage.
bool TakeCreateOption(const std::vector<std::string> &args, std::size_t &i,
                      std::size_t operandsSoFar, CreateCommand &command, std::string &problem) {
  const std::string &arg = args[i];
  if (arg == "-C" || arg == "--exclude") {
    if (i + 1 >= args.size()) {
      problem = arg + " needs a value";
      return true;
    }
    const std::string &value = args[++i];
    if (arg == "--exclude") {
      command.plan.excludes.push_back(value);
    } else if (command.directoryGiven) {
      problem = "-C given twice";
    } else if (operandsSoFar > 1) {
      problem = "-C must come before the PATHs";
    } else if (value.empty()) {
      problem = "an empty name is no directory";
    } else {
      command.plan.directory = value;
      command.directoryGiven = true;
    }
    return true;
  }
  if (arg.rfind("--exclude=", 0) == 0) {
    command.plan.excludes.push_back(arg.substr(std::string_view("--exclude=").size()));
    return true;
  }
  if (arg == "--force") {
    command.plan.force = true;
  } else if (arg == "-v") {
    command.verbose = true;
  } else if (arg == "--progress" || arg == "--no-progress") {
    command.progress = arg == "--progress";
  } else {
    return false;
  }
  return true;
}

// `update` and `delete`: the archive rewritten from its own members and, for update, the PATHs.
int RunEdit(bool isUpdate, const std::vector<std::string> &operands, const CreateCommand &command) {
  if (operands.size() < 2)
    return UsageError(isUpdate ? "update needs an ARCHIVE and at least one PATH"
                               : "delete needs an ARCHIVE and at least one NAME",
                      isUpdate ? kUpdateUsage : kDeleteUsage);
  const std::string &archive = operands[0];
  if (archive == kStandardOutput)
    return UsageError("the ARCHIVE to rewrite must be a file",
                      isUpdate ? kUpdateUsage : kDeleteUsage);
  std::vector<std::string> rest(operands.begin() + 1, operands.end());
  // Held from the reading of the members to the rename, so concurrent edits take turns.
  kel::os::File lock = LockForRewrite(archive);
  std::vector<Member> stored = StoredMembers(archive);
  std::vector<std::string> problems;
  std::vector<Member> members;
  if (isUpdate) {
    members = UpdatedMembers(stored, PlanMembers(archive, rest, command.plan, problems));
    try {
      CheckDirectoryLength(members, archive);
    } catch (const PackError &error) {
      problems.push_back(error.what());
    }
  } else {
    members = DeletedMembers(archive, stored, rest, problems);
  }
  if (!problems.empty()) {
    for (const std::string &problem : problems)
      PrintError(problem);
    return kExitError;
  }
  WriteOptions write;
  write.showProgress =
      command.progress.value_or(kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput));
  write.verbose = command.verbose;
  write.lock = &lock;
  WriteArchive(archive, members, write);
  return 0;
}

// Parses the arguments of `update` and `delete`, which take create's options (delete only
// --progress and --no-progress).
int RunEditCommand(const std::vector<std::string> &args) {
  const bool isUpdate = args[0] == "update";
  const char *usage = isUpdate ? kUpdateUsage : kDeleteUsage;
  std::vector<std::string> operands;
  bool optionsEnded = false;
  CreateCommand command;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    std::string problem;
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      return RunHelp(isUpdate ? kUpdateHelp : kDeleteHelp);
    } else if ((isUpdate || arg == "--progress" || arg == "--no-progress") && arg != "--force" &&
               TakeCreateOption(args, i, operands.size(), command, problem)) {
      if (!problem.empty())
        return UsageError(problem, usage);
    } else {
      return UsageError("unknown option '" + arg + "'", usage);
    }
  }
  for (const std::string &operand : operands)
    if (operand.empty())
      return UsageError("an empty name is no file", usage);
  if (!isUpdate) {
    // Each NAME as list shows it: its escapes give back the stored bytes.
    for (std::size_t i = 1; i < operands.size(); ++i) {
      std::optional<std::string> name = NameShownAs(operands[i]);
      if (!name)
        return UsageError(Shown(operands[i]) +
                              ": a '\\' in a NAME begins \\\\ or \\xHH, as list shows names",
                          usage);
      operands[i] = std::move(*name);
    }
  }
  return RunEdit(isUpdate, operands, command);
}

int RunList(const std::vector<std::string> &archives, const std::vector<std::string> &masks) {
  if (archives.empty())
    return UsageError("list needs at least one ARCHIVE", kListUsage);
  int status = 0;
  for (std::size_t i = 0; i < archives.size(); ++i) {
    if (archives.size() > 1) {
      std::string title = i > 0 ? "\n" : ""; // built up: GCC 12 warns about "\n" + string
      title += Shown(archives[i]);
      title += ":\n";
      std::fwrite(title.data(), 1, title.size(), stdout);
    }
    std::string damage;
    std::vector<bool> matched(masks.size(), false);
    try {
      damage = ListArchive(archives[i], stdout, masks, &matched);
    } catch (const PackError &error) {
      damage = error.what();
      const std::string prefix = Shown(archives[i]) + ": "; // added back below
      if (damage.compare(0, prefix.size(), prefix) == 0)
        damage.erase(0, prefix.size());
    }
    if (!OutputWritten())
      return kExitError;
    if (!damage.empty()) {
      PrintError(Shown(archives[i]) + ": " + damage);
      status = kExitError;
      continue;
    }
    for (std::size_t m = 0; m < masks.size(); ++m)
      if (!matched[m]) {
        PrintError(Shown(archives[i]) + ": no member matches " + Shown(masks[m]));
        status = kExitError;
      }
  }
  return status;
}

int RunExtract(const std::vector<std::string> &operands, const ExtractOptions &given) {
  if (operands.empty())
    return UsageError("extract needs an ARCHIVE", kExtractUsage);
  if (given.keepOld && given.skipOld)
    return UsageError("-k and --skip-old-files exclude each other", kExtractUsage);
  ExtractOptions options = given;
  options.masks.assign(operands.begin() + 1, operands.end());
  return ExtractArchive(operands[0], options) ? 0 : kExitError;
}

int RunCheck(const std::vector<std::string> &archives) {
  if (archives.empty())
    return UsageError("check needs at least one ARCHIVE", kCheckUsage);
  int status = 0;
  for (const std::string &archive : archives) {
    bool clean = false;
    std::string failure;
    try {
      clean = CheckArchive(archive, stdout);
    } catch (const PackError &error) {
      failure = error.what();
    }
    if (!OutputWritten())
      return kExitError;
    if (!failure.empty())
      PrintError(failure);
    if (!clean)
      status = kExitError;
  }
  return status;
}

int Run(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty())
    return UsageError("no command given", kCommands);
  const std::string command = args[0];
  if (command == "--help" || command == "-h")
    return RunHelp(kHelp);
  if (command == "--version")
    return RunHelp(kVersion);
  if (command == "update" || command == "delete")
    return RunEditCommand(args);
  bool isCreate = command == "create";
  bool isList = command == "list";
  bool isExtract = command == "extract";
  bool isCheck = command == "check";
  if (!isCreate && !isList && !isExtract && !isCheck)
    return UsageError("unknown command '" + command + "'", kCommands);
  const char *usage = isCreate    ? kCreateUsage
                      : isList    ? kListUsage
                      : isExtract ? kExtractUsage
                                  : kCheckUsage;
  const char *help = isCreate    ? kCreateHelp
                     : isList    ? kListHelp
                     : isExtract ? kExtractHelp
                                 : kCheckHelp;

  std::vector<std::string> operands;
  bool optionsEnded = false;
  CreateCommand create;
  std::vector<std::string> masks; // list --mask
  ExtractOptions extract;
  std::optional<bool> extractProgress; // as create's
  bool directoryGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string &arg = args[i];
    std::string problem;
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      return RunHelp(help);
    } else if (arg == "--portable" && isCreate) {
      create.portable = true;
    } else if (isCreate && TakeCreateOption(args, i, operands.size(), create, problem)) {
      if (!problem.empty())
        return UsageError(problem, usage);
    } else if ((arg == "--mask" || arg == "-m") && isList) {
      if (++i == args.size())
        return UsageError(arg + " needs a MASK", usage);
      masks.push_back(args[i]);
    } else if (arg == "-C" && isExtract) {
      if (++i == args.size() || args[i].empty())
        return UsageError("-C needs a DIR", usage);
      if (directoryGiven)
        return UsageError("-C given twice", usage);
      directoryGiven = true;
      extract.directory = args[i];
    } else if ((arg == "-k" || arg == "--keep-old-files") && isExtract) {
      extract.keepOld = true;
    } else if (arg == "--skip-old-files" && isExtract) {
      extract.skipOld = true;
    } else if (arg == "-v" && isExtract) {
      extract.verbose = true;
    } else if ((arg == "--progress" || arg == "--no-progress") && isExtract) {
      extractProgress = arg == "--progress";
    } else {
      return UsageError("unknown option '" + arg + "'", usage);
    }
  }
  for (const std::string &operand : operands)
    if (operand.empty())
      return UsageError("an empty name is no file", usage);
  if (isExtract) {
    extract.showProgress =
        extractProgress.value_or(kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput));
    return RunExtract(operands, extract);
  }
  if (isCheck)
    return RunCheck(operands);
  return isCreate ? RunCreate(operands, create) : RunList(operands, masks);
}

} // namespace

namespace kel::pack {

int Main(int argc, char **argv) {
  os::UseBinaryStandardStreams();
  os::IgnoreFileSizeLimitSignal();
  try {
    return Run(argc, argv);
  } catch (const PackError &error) {
    PrintError(error.what());
  } catch (const std::bad_alloc &) {
    PrintError("out of memory");
  } catch (const std::exception &error) {
    PrintError(error.what());
  }
  return kExitError;
}

} // namespace kel::pack
