// kel_pack: creates VXBG archives, lists, extracts and checks what they hold, updates and deletes
// members, and compares two archives. Its output is that of an ordinary command-line tool: results
// on standard output, errors on standard error, LF line ends; exit status 0, 1 after an error, 64
// after wrong usage; diff's as diff(1)'s: 0 the same, 1 different, 2 after trouble (64 after wrong
// usage).
#include "pack/commands.h"

#include "format/printable.h"
#include "os/charset.h"
#include "os/process.h"
#include "pack/archive_reader.h"
#include "pack/archive_writer.h"
#include "pack/check.h"
#include "pack/checksums.h"
#include "pack/diff.h"
#include "pack/edits.h"
#include "pack/extract.h"
#include "pack/files.h"
#include "pack/help.h"
#include "pack/list.h"
#include "pack/mount.h"
#include "pack/names.h"
#include "pack/options.h"
#include "pack/portable.h"
#include "pack/selection.h"
#include "pack/walk.h"

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace kel::pack;

constexpr int kExitError = 1;
constexpr int kExitUsage = 64;
// diff: the archives differ (kExitError's number), or there was trouble.
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

// KEL_VERSION is the project's version, set by the build.
constexpr const char *kVersion = "kel_pack " KEL_VERSION "\n";

int UsageError(const std::string &problem, const char *usage) {
  Report(PackError(problem + "; usage: " + usage + " (see --help)"));
  return kExitUsage;
}

// Standard output after a command wrote to it: false, with the message, when it failed.
bool OutputWritten() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Report(PackError("cannot write to standard output"));
    return false;
  }
  return true;
}

int RunHelp(const char *text) {
  std::fputs(text, stdout);
  return OutputWritten() ? 0 : kExitError;
}

// The character set of the archive's names: --charset, or the system's default. False, with the
// message, when the system knows no such character set.
bool OpenCharset(const Arguments &arguments, kel::os::NameCharset &charset) {
  if (!arguments.charset || charset.Open(*arguments.charset))
    return true;
  Report(PackError(kel::Shown(*arguments.charset, kel::Showing::Escaped) +
                   ": no such character set here"));
  return false;
}

// The names of `members` in the archive's character set. Reports each name the character set
// cannot hold, naming the file; false when there was one (nothing is stored in its stead).
bool StoreNames(std::vector<Member> &members, const kel::os::NameCharset &charset) {
  bool clean = true;
  std::string stored;
  for (Member &member : members) {
    if (charset.ToStored(member.name, stored)) {
      if (stored != member.name)
        member.shown = std::exchange(member.name, stored);
    } else {
      Report(PackError(member.source, "the name has characters that " + charset.Name() +
                                          " cannot hold; give another --charset"));
      clean = false;
    }
  }
  return clean;
}

// --progress / --no-progress; without either, whether standard error is a terminal.
bool ShowProgress(const Arguments &arguments) {
  return arguments.progress.value_or(kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput));
}

// The line that ends create and update: "ARCHIVE: 2 members, 2 bytes, 3 notes" ("standard
// output" for ARCHIVE "-"; no count of notes when there were none), what the written archive
// holds. Written as messages are, though it tells of no failure.
PackError Summary(const std::string &archive, const std::vector<Member> &members,
                  std::size_t notes) {
  std::uint64_t bytes = 0;
  for (const Member &member : members)
    bytes += member.size;
  std::string counts =
      Plural(members.size(), "member", "members") + ", " + Plural(bytes, "byte", "bytes");
  if (notes > 0)
    counts += ", " + Plural(notes, "note", "notes");
  return PackError(archive == kStandardOutput ? "standard output" : archive, counts);
}

// Reports every problem found; true when there was one.
bool ReportProblems(const std::vector<PackError> &problems) {
  for (const PackError &problem : problems)
    Report(problem);
  return !problems.empty();
}

// An archive file of more than one name (hard links) is replaced under the name it was edited
// through only: the others keep the old archive. Said after the edit, so that the user knows.
void NoteOtherNames(const std::string &archive, const kel::os::FileInfo &locked) {
  if (locked.kind == kel::os::PathKind::File && locked.links > 1)
    Report(PackError(archive, "its other names (hard links) still hold the old archive"));
}

// Writes the archive; `lock` is the archive's lock (LockForRewrite), held until the new archive
// is in its place, and the file that kept members are copied from. The exit status: 1 when the
// names of -v could not be written.
int Write(const std::string &archive, const std::vector<Member> &members,
          const Arguments &arguments, kel::os::File &lock) {
  WriteOptions write;
  write.showProgress = ShowProgress(arguments);
  write.verbose = arguments.verbose;
  write.lock = &lock;
  WriteArchive(archive, members, write);
  return OutputWritten() ? 0 : kExitError;
}

// What create and update store for their PATHs (the operands after ARCHIVE), as PlanMembers
// plans them, their names in the character set of the archive (`named` false, and the names
// reported, when one cannot be held there). `rewritten`: the archive update reads, which the walk
// leaves out without another look. Problems go to `problems`; the notes given are counted.
std::vector<Member> PlanPaths(const Arguments &arguments, const kel::os::NameCharset &charset,
                              std::optional<kel::os::FileId> rewritten,
                              std::vector<PackError> &problems, std::size_t &notes, bool &named) {
  PlanOptions plan;
  plan.directory = arguments.directory.value_or("");
  plan.excludes = arguments.excludes;
  plan.force = arguments.force;
  plan.rewritten = rewritten;
  plan.followDirectoryLinks = arguments.dereference;
  if (!arguments.storedAs.empty())
    plan.storedAs.assign(arguments.storedAs.begin() + 1, arguments.storedAs.end());
  const std::string &archive = arguments.operands[0];
  const std::vector<std::string> paths(arguments.operands.begin() + 1, arguments.operands.end());
  std::vector<Member> planned = PlanMembers(archive, paths, plan, problems, notes);
  named = StoreNames(planned, charset);
  return planned;
}

// The directory of the archive about to be written must fit its limit: checked once, on the
// members written, with the other problems found.
void CheckLength(const std::vector<Member> &members, const std::string &archive,
                 std::vector<PackError> &problems) {
  try {
    CheckDirectoryLength(members, archive);
  } catch (const PackError &error) {
    problems.push_back(error);
  }
}

// What was written, and how many notes above say what was not: on a terminal, where the notes
// may have scrolled away, or with -v.
void ShowSummary(const std::string &archive, const std::vector<Member> &members, std::size_t notes,
                 const Arguments &arguments) {
  if (arguments.verbose || kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput))
    Report(Summary(archive, members, notes));
}

// Puts the new archive of an update or delete in the place of the one read, copying the kept
// members from the file locked and read; then tells of the archive's other names. The exit
// status.
int FinishRewrite(Rewrite &rewrite, const std::vector<Member> &members,
                  const Arguments &arguments) {
  const int status = Write(rewrite.archive, members, arguments, rewrite.Source());
  NoteOtherNames(rewrite.archive, rewrite.locked);
  return status;
}

int RunCreate(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError("create needs an ARCHIVE and at least one PATH", UsageOf(Command::Create));
  const std::string &archive = operands[0];
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  if (archive == kStandardOutput && kel::os::IsTerminal(kel::os::StandardStream::Output)) {
    Report(PackError("standard output is a terminal; an archive is not written to one"));
    return kExitError;
  }
  // An archive that is replaced waits for the runs already editing it, and the new archive is
  // written in its turn.
  kel::os::File pathLock;
  kel::os::File lock;
  kel::os::FileInfo locked;
  if (archive != kStandardOutput)
    lock = LockForRewrite(kel::os::ResolveLink(archive), locked, pathLock);
  std::vector<PackError> problems;
  std::size_t notes = 0;
  bool named = true;
  std::vector<Member> members = PlanPaths(arguments, charset, {}, problems, notes, named);
  CheckLength(members, archive, problems);
  if (ReportProblems(problems) || !named)
    return kExitError;
  // Every file met left out with a note (a FIFO, a link that leads nowhere): an empty archive
  // would replace the one there for nothing. (Empty directories make an empty archive.)
  if (members.empty() && notes > 0 && archive != kStandardOutput) {
    Report(PackError("nothing to store; " + kel::Shown(archive, kel::Showing::Escaped) +
                     " left as it was"));
    return kExitError;
  }
  if (!CheckStoredNames(members, arguments.portable))
    return kExitError; // nothing written
  const int status = Write(archive, members, arguments, lock);
  ShowSummary(archive, members, notes, arguments);
  return status;
}

// `update` plans its PATHs as create does and puts them among the members the archive holds; an
// ARCHIVE that does not exist yet (or a link to such a file) it creates as create does.
int RunUpdate(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError("update needs an ARCHIVE and at least one PATH", UsageOf(Command::Update));
  const std::string &archive = operands[0];
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  if (archive == kStandardOutput)
    return UsageError("the ARCHIVE to rewrite must be a file", UsageOf(Command::Update));
  Rewrite rewrite;
  BeginRewrite(archive, true, rewrite);
  std::vector<PackError> problems;
  std::size_t notes = 0;
  bool named = true;
  std::optional<kel::os::FileId> rewritten;
  if (!rewrite.IsNew())
    rewritten = rewrite.reader.id;
  const std::vector<Member> planned =
      PlanPaths(arguments, charset, rewritten, problems, notes, named);
  const std::vector<Member> members = UpdatedMembers(rewrite.stored, planned);
  CheckLength(members, archive, problems);
  if (ReportProblems(problems) || !named)
    return kExitError;
  if (!CheckStoredNames(members, arguments.portable))
    return kExitError; // nothing written
  const int status = FinishRewrite(rewrite, members, arguments);
  ShowSummary(archive, members, notes, arguments);
  return status;
}

int RunDelete(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError("delete needs an ARCHIVE and at least one PATTERN", UsageOf(Command::Delete));
  const std::string &archive = operands[0];
  if (archive == kStandardOutput)
    return UsageError("the ARCHIVE to rewrite must be a file", UsageOf(Command::Delete));
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  Rewrite rewrite;
  BeginRewrite(archive, false, rewrite);
  Selection selection;
  std::vector<std::string> removed;
  const std::vector<Member> members = DeletedMembers(
      rewrite.stored, {operands.begin() + 1, operands.end()}, charset, selection, removed);
  // A PATTERN that selects nothing is a mistake: nothing is written.
  if (!ReportUnmatched(archive, selection))
    return kExitError;
  // The writer names no member kept from the archive; -v names those removed, once they are.
  int status = FinishRewrite(rewrite, members, arguments);
  if (status == 0 && arguments.verbose) {
    for (const std::string &name : removed)
      std::fputs(("removed " + ShownName(name) + "\n").c_str(), stdout);
    status = OutputWritten() ? 0 : kExitError;
  }
  return status;
}

int RunList(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.empty())
    return UsageError("list needs an ARCHIVE", UsageOf(Command::List));
  const std::string &archive = operands[0];
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  Selection selection({operands.begin() + 1, operands.end()}, arguments.masks, arguments.excludes);
  Damage damage;
  bool refused = false;
  try {
    if (arguments.listForm == ListForm::Sha256)
      damage = ListChecksums(archive, stdout, charset, selection, refused);
    else
      damage = ListArchive(archive, stdout, charset, &selection, arguments.listForm);
  } catch (const PackError &error) {
    Report(error);
    return kExitError;
  }
  if (!OutputWritten())
    return kExitError;
  if (damage) {
    Report(*damage);
    return kExitError;
  }
  return ReportUnmatched(archive, selection) && !refused ? 0 : kExitError;
}

int RunExtract(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.empty())
    return UsageError("extract needs an ARCHIVE", UsageOf(Command::Extract));
  if (arguments.keepOld && arguments.skipOld)
    return UsageError("-k and --skip-old-files exclude each other", UsageOf(Command::Extract));
  // -O writes no file: an option about files would silently do nothing.
  if (arguments.toStdout && (arguments.directory || arguments.keepOld || arguments.skipOld))
    return UsageError(std::string(arguments.directory ? "-C"
                                  : arguments.keepOld ? "-k"
                                                      : "--skip-old-files") +
                          " has no use with -O, which writes no files",
                      UsageOf(Command::Extract));
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  ExtractOptions options;
  options.charset = &charset;
  options.directory = arguments.directory.value_or("");
  options.patterns.assign(operands.begin() + 1, operands.end());
  options.masks = arguments.masks;
  options.excludes = arguments.excludes;
  options.keepOld = arguments.keepOld;
  options.skipOld = arguments.skipOld;
  options.verbose = arguments.verbose;
  options.toOutput = arguments.toStdout;
  options.showProgress = ShowProgress(arguments);
  return ExtractArchive(operands[0], options) ? 0 : kExitError;
}

int RunDiff(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError("diff needs an OLD and a NEW archive", UsageOf(Command::Diff));
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitTrouble;
  DiffOptions options;
  options.patterns.assign(operands.begin() + 2, operands.end());
  options.masks = arguments.masks;
  options.excludes = arguments.excludes;
  options.brief = arguments.brief;
  options.charset = &charset;
  DiffResult result = DiffResult::Trouble;
  try {
    result = DiffArchives(operands[0], operands[1], options, stdout);
  } catch (const PackError &error) {
    Report(error);
    return kExitTrouble;
  } catch (const std::bad_alloc &) {
    Report(PackError("out of memory"));
    return kExitTrouble;
  } catch (const std::exception &error) {
    Report(PackError(error.what()));
    return kExitTrouble;
  }
  if (!OutputWritten())
    return kExitTrouble;
  switch (result) {
  case DiffResult::Same:
    return 0;
  case DiffResult::Different:
    return kExitDifferent;
  case DiffResult::Trouble:
    break;
  }
  return kExitTrouble;
}

int RunCheck(const Arguments &arguments) {
  const std::vector<std::string> &archives = arguments.operands;
  if (archives.empty())
    return UsageError("check needs at least one ARCHIVE", UsageOf(Command::Check));
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  int status = 0;
  for (const std::string &archive : archives) {
    bool clean = false;
    std::optional<PackError> failure;
    try {
      clean =
          CheckArchive(archive, stdout, arguments.portable, arguments.charset ? &charset : nullptr);
    } catch (const PackError &error) {
      failure = error;
    }
    if (!OutputWritten())
      return kExitError;
    if (failure)
      Report(*failure);
    if (!clean)
      status = kExitError;
  }
  return status;
}

int RunMount(const Arguments &arguments) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() != 2)
    return UsageError("mount needs an ARCHIVE and a DIR", UsageOf(Command::Mount));
  if (operands[0] == kStandardOutput)
    return UsageError("the ARCHIVE to mount must be a file", UsageOf(Command::Mount));
  kel::os::NameCharset charset;
  if (!OpenCharset(arguments, charset))
    return kExitError;
  MountOptions options;
  options.archive = operands[0];
  options.directory = operands[1];
  options.fuseOptions = arguments.fuseOptions;
  options.foreground = arguments.foreground;
  options.charset = &charset;
  return MountArchive(options);
}

int RunUnmount(const Arguments &arguments) {
  if (arguments.operands.size() != 1)
    return UsageError("unmount needs one DIR", UsageOf(Command::Unmount));
  return UnmountArchive(arguments.operands[0]);
}

int Run(int argc, char **argv) {
  kel::os::UseUtf8Names();
  std::vector<std::string> args = kel::os::Arguments(argc, argv);
  if (args.empty())
    return UsageError("no command given", kCommandsUsage);
  if (args[0] == "--help" || args[0] == "-h")
    return RunHelp(kProgramHelp);
  if (args[0] == "--version")
    return RunHelp(kVersion);
  // Options before the command word are read as if they followed it.
  const std::size_t at = CommandWordAt(args);
  if (at == args.size())
    return UsageError("no command given", kCommandsUsage);
  const std::string word = args[at];
  const std::optional<Command> command = FindCommand(word);
  if (!command) {
    std::string problem = "unknown command '" + kel::Shown(word, kel::Showing::Escaped) + "'";
    if (std::string nearest = NearestCommand(word); !nearest.empty())
      problem += " (did you mean " + nearest + "?)";
    return UsageError(problem, kCommandsUsage);
  }
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
  Arguments arguments;
  if (std::string problem = ParseArguments(*command, args, arguments); !problem.empty())
    return UsageError(problem, UsageOf(*command));
  if (arguments.help)
    return RunHelp(HelpOf(*command));
  for (const std::string &operand : arguments.operands)
    if (operand.empty())
      return UsageError("an empty name is no file", UsageOf(*command));
  switch (*command) {
  case Command::Create:
    return RunCreate(arguments);
  case Command::Update:
    return RunUpdate(arguments);
  case Command::Delete:
    return RunDelete(arguments);
  case Command::List:
    return RunList(arguments);
  case Command::Extract:
    return RunExtract(arguments);
  case Command::Check:
    return RunCheck(arguments);
  case Command::Mount:
    return RunMount(arguments);
  case Command::Unmount:
    return RunUnmount(arguments);
  case Command::Diff:
    return RunDiff(arguments);
  }
  return kExitUsage;
}

} // namespace

namespace kel::pack {

int Main(int argc, char **argv) {
  os::UseBinaryStandardStreams();
  os::IgnoreFileSizeLimitSignal();
  try {
    return Run(argc, argv);
  } catch (const PackError &error) {
    Report(error);
  } catch (const std::bad_alloc &) {
    Report(PackError("out of memory"));
  } catch (const std::exception &error) {
    Report(PackError(error.what()));
  }
  return kExitError;
}

} // namespace kel::pack
