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

// The exit status of a command that reported an error, or of one that did not.
int Status(const Diagnostics &diagnostics) {
  return diagnostics.Errors() > 0 ? kExitError : 0;
}

int UsageError(Diagnostics &diagnostics, const std::string &problem, const char *usage) {
  diagnostics.Error(problem + "; usage: " + usage + " (see --help)");
  return kExitUsage;
}

// The error of standard output after a command wrote to it, when writing failed.
std::optional<Diagnostic> OutputFailure() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return Diagnostic{DiagnosticKind::Error, std::nullopt, "cannot write to standard output"};
  return std::nullopt;
}

// Checks that standard output took what a command wrote, reporting it when it did not.
void CheckOutput(Diagnostics &diagnostics) {
  if (std::optional<Diagnostic> failure = OutputFailure())
    diagnostics.Report(*failure);
}

int RunHelp(const char *text, Diagnostics &diagnostics) {
  std::fputs(text, stdout);
  CheckOutput(diagnostics);
  return Status(diagnostics);
}

// Opens the character set of the archive's names: --charset, or the system's default. Reports a
// character set the system does not know.
void OpenCharset(const Arguments &arguments, kel::os::NameCharset &charset,
                 Diagnostics &diagnostics) {
  if (arguments.charset && !charset.Open(*arguments.charset))
    diagnostics.Error(kel::Shown(*arguments.charset, kel::Showing::Escaped) +
                      ": no such character set here");
}

// The names of `members` in the archive's character set. Reports each name the character set
// cannot hold, naming the file (nothing is stored in its stead).
void StoreNames(std::vector<Member> &members, const kel::os::NameCharset &charset,
                Diagnostics &diagnostics) {
  std::string stored;
  for (Member &member : members) {
    if (charset.ToStored(member.name, stored)) {
      if (stored != member.name)
        member.shown = std::exchange(member.name, stored);
    } else {
      diagnostics.Error(member.source, "the name has characters that " + charset.Name() +
                                           " cannot hold; give another --charset");
    }
  }
}

// --progress / --no-progress; without either, whether standard error is a terminal.
bool ShowProgress(const Arguments &arguments) {
  return arguments.progress.value_or(kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput));
}

// The line that ends create and update: "ARCHIVE: 2 members, 2 bytes, 3 notes" ("standard
// output" for ARCHIVE "-"; no count of notes when there were none), what the written archive
// holds.
Diagnostic Summary(const std::string &archive, const std::vector<Member> &members,
                   std::size_t notes) {
  std::uint64_t bytes = 0;
  for (const Member &member : members)
    bytes += member.size;
  std::string counts =
      Plural(members.size(), "member", "members") + ", " + Plural(bytes, "byte", "bytes");
  if (notes > 0)
    counts += ", " + Plural(notes, "note", "notes");
  return {DiagnosticKind::Summary, archive == kStandardOutput ? "standard output" : archive,
          counts};
}

// An archive file of more than one name (hard links) is replaced under the name it was edited
// through only: the others keep the old archive. Said after the edit, so that the user knows.
void NoteOtherNames(const std::string &archive, const kel::os::FileInfo &locked,
                    Diagnostics &diagnostics) {
  if (locked.kind == kel::os::PathKind::File && locked.links > 1)
    diagnostics.Report(
        {DiagnosticKind::Note, archive, "its other names (hard links) still hold the old archive"});
}

// Writes the archive; `lock` is the archive's lock (LockForRewrite), held until the new archive
// is in its place, and the file that kept members are copied from. Reports the names of -v that
// could not be written.
void Write(const std::string &archive, const std::vector<Member> &members,
           const Arguments &arguments, kel::os::File &lock, Diagnostics &diagnostics) {
  WriteOptions write;
  write.showProgress = ShowProgress(arguments);
  write.verbose = arguments.verbose;
  write.lock = &lock;
  WriteArchive(archive, members, write);
  CheckOutput(diagnostics);
}

// What create and update store for their PATHs (the operands after ARCHIVE), as PlanMembers
// plans them, their names in the character set of the archive (reported when one cannot be held
// there). `rewritten`: the archive update reads, which the walk leaves out without another look.
// The problems of the walk are held by `diagnostics`, to be reported with the length's.
Plan PlanPaths(const Arguments &arguments, const kel::os::NameCharset &charset,
               std::optional<kel::os::FileId> rewritten, Diagnostics &diagnostics) {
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
  Plan planned = PlanMembers(archive, paths, plan, diagnostics);
  StoreNames(planned.members, charset, diagnostics);
  return planned;
}

// The directory of the archive about to be written must fit its limit: checked once, on the
// members written, and told with the other problems found.
void CheckLength(const std::vector<Member> &members, const std::string &archive,
                 Diagnostics &diagnostics) {
  if (std::optional<Diagnostic> tooLong = DirectoryTooLong(members, archive))
    diagnostics.Hold(std::move(*tooLong));
}

// What was written, and how many notes above say what was not: on a terminal, where the notes
// may have scrolled away, or with -v.
void ShowSummary(const std::string &archive, const std::vector<Member> &members, std::size_t notes,
                 const Arguments &arguments, Diagnostics &diagnostics) {
  if (arguments.verbose || kel::os::IsTerminal(kel::os::StandardStream::ErrorOutput))
    diagnostics.Report(Summary(archive, members, notes));
}

// Puts the new archive of an update or delete in the place of the one read, copying the kept
// members from the file locked and read; then tells of the archive's other names.
void FinishRewrite(Rewrite &rewrite, const std::vector<Member> &members, const Arguments &arguments,
                   Diagnostics &diagnostics) {
  Write(rewrite.archive, members, arguments, rewrite.Source(), diagnostics);
  NoteOtherNames(rewrite.archive, rewrite.locked, diagnostics);
}

int RunCreate(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError(diagnostics, "create needs an ARCHIVE and at least one PATH",
                      UsageOf(Command::Create));
  const std::string &archive = operands[0];
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError;
  if (archive == kStandardOutput && kel::os::IsTerminal(kel::os::StandardStream::Output)) {
    diagnostics.Error("standard output is a terminal; an archive is not written to one");
    return kExitError;
  }
  // An archive that is replaced waits for the runs already editing it, and the new archive is
  // written in its turn.
  kel::os::File pathLock;
  kel::os::File lock;
  kel::os::FileInfo locked;
  if (archive != kStandardOutput)
    lock = LockForRewrite(kel::os::ResolveLink(archive), locked, pathLock, diagnostics);
  const Plan plan = PlanPaths(arguments, charset, {}, diagnostics);
  const std::vector<Member> &members = plan.members;
  CheckLength(members, archive, diagnostics);
  diagnostics.ReportHeld();
  if (diagnostics.Errors() > 0)
    return kExitError;
  // Every file met left out with a note (a FIFO, a link that leads nowhere): an empty archive
  // would replace the one there for nothing. (Empty directories make an empty archive.)
  if (members.empty() && plan.notes > 0 && archive != kStandardOutput) {
    diagnostics.Error("nothing to store; " + kel::Shown(archive, kel::Showing::Escaped) +
                      " left as it was");
    return kExitError;
  }
  CheckStoredNames(members, arguments.portable, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError; // nothing written
  Write(archive, members, arguments, lock, diagnostics);
  ShowSummary(archive, members, plan.notes, arguments, diagnostics);
  return Status(diagnostics);
}

// `update` plans its PATHs as create does and puts them among the members the archive holds; an
// ARCHIVE that does not exist yet (or a link to such a file) it creates as create does.
int RunUpdate(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError(diagnostics, "update needs an ARCHIVE and at least one PATH",
                      UsageOf(Command::Update));
  const std::string &archive = operands[0];
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError;
  if (archive == kStandardOutput)
    return UsageError(diagnostics, "the ARCHIVE to rewrite must be a file",
                      UsageOf(Command::Update));
  Rewrite rewrite;
  BeginRewrite(archive, true, rewrite, diagnostics);
  std::optional<kel::os::FileId> rewritten;
  if (!rewrite.IsNew())
    rewritten = rewrite.reader.id;
  const Plan plan = PlanPaths(arguments, charset, rewritten, diagnostics);
  const std::vector<Member> members = UpdatedMembers(rewrite.stored, plan.members);
  CheckLength(members, archive, diagnostics);
  diagnostics.ReportHeld();
  if (diagnostics.Errors() > 0)
    return kExitError;
  CheckStoredNames(members, arguments.portable, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError; // nothing written
  FinishRewrite(rewrite, members, arguments, diagnostics);
  ShowSummary(archive, members, plan.notes, arguments, diagnostics);
  return Status(diagnostics);
}

int RunDelete(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError(diagnostics, "delete needs an ARCHIVE and at least one PATTERN",
                      UsageOf(Command::Delete));
  const std::string &archive = operands[0];
  if (archive == kStandardOutput)
    return UsageError(diagnostics, "the ARCHIVE to rewrite must be a file",
                      UsageOf(Command::Delete));
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError;
  Rewrite rewrite;
  BeginRewrite(archive, false, rewrite, diagnostics);
  Selection selection;
  std::vector<std::string> removed;
  const std::vector<Member> members = DeletedMembers(
      rewrite.stored, {operands.begin() + 1, operands.end()}, charset, selection, removed);
  // A PATTERN that selects nothing is a mistake: nothing is written.
  if (ReportUnmatched(archive, selection, diagnostics) > 0)
    return kExitError;
  // The writer names no member kept from the archive; -v names those removed, once they are.
  FinishRewrite(rewrite, members, arguments, diagnostics);
  if (diagnostics.Errors() == 0 && arguments.verbose) {
    for (const std::string &name : removed)
      std::fputs(("removed " + ShownName(name) + "\n").c_str(), stdout);
    CheckOutput(diagnostics);
  }
  return Status(diagnostics);
}

int RunList(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.empty())
    return UsageError(diagnostics, "list needs an ARCHIVE", UsageOf(Command::List));
  const std::string &archive = operands[0];
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError;
  Selection selection({operands.begin() + 1, operands.end()}, arguments.masks, arguments.excludes);
  Damage damage;
  try {
    if (arguments.listForm == ListForm::Sha256)
      damage = ListChecksums(archive, stdout, charset, selection, diagnostics);
    else
      damage = ListArchive(archive, stdout, charset, &selection, arguments.listForm);
  } catch (const PackError &error) {
    diagnostics.Report(error);
    return kExitError;
  }
  if (std::optional<Diagnostic> failure = OutputFailure()) {
    diagnostics.Report(*failure);
    return kExitError;
  }
  if (damage) {
    diagnostics.Report(*damage);
    return kExitError;
  }
  ReportUnmatched(archive, selection, diagnostics);
  return Status(diagnostics);
}

int RunExtract(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.empty())
    return UsageError(diagnostics, "extract needs an ARCHIVE", UsageOf(Command::Extract));
  if (arguments.keepOld && arguments.skipOld)
    return UsageError(diagnostics, "-k and --skip-old-files exclude each other",
                      UsageOf(Command::Extract));
  // -O writes no file: an option about files would silently do nothing.
  if (arguments.toStdout && (arguments.directory || arguments.keepOld || arguments.skipOld))
    return UsageError(diagnostics,
                      std::string(arguments.directory ? "-C"
                                  : arguments.keepOld ? "-k"
                                                      : "--skip-old-files") +
                          " has no use with -O, which writes no files",
                      UsageOf(Command::Extract));
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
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
  ExtractArchive(operands[0], options, diagnostics);
  return Status(diagnostics);
}

int RunDiff(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() < 2)
    return UsageError(diagnostics, "diff needs an OLD and a NEW archive", UsageOf(Command::Diff));
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitTrouble;
  DiffOptions options;
  options.patterns.assign(operands.begin() + 2, operands.end());
  options.masks = arguments.masks;
  options.excludes = arguments.excludes;
  options.brief = arguments.brief;
  options.charset = &charset;
  DiffResult result = DiffResult::Trouble;
  try {
    result = DiffArchives(operands[0], operands[1], options, stdout, diagnostics);
  } catch (const PackError &error) {
    diagnostics.Report(error);
    return kExitTrouble;
  } catch (const std::bad_alloc &) {
    diagnostics.Error("out of memory");
    return kExitTrouble;
  } catch (const std::exception &error) {
    diagnostics.Error(error.what());
    return kExitTrouble;
  }
  CheckOutput(diagnostics);
  if (diagnostics.Errors() > 0)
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

int RunCheck(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &archives = arguments.operands;
  if (archives.empty())
    return UsageError(diagnostics, "check needs at least one ARCHIVE", UsageOf(Command::Check));
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError;
  // Findings go to standard output, so that they can be taken apart by a script; the sink has
  // the archives that could not be read, and the warnings.
  std::size_t findings = 0;
  for (const std::string &archive : archives) {
    std::optional<PackError> failure;
    try {
      findings += CheckArchive(archive, stdout, arguments.portable,
                               arguments.charset ? &charset : nullptr, diagnostics);
    } catch (const PackError &error) {
      failure = error;
    }
    if (std::optional<Diagnostic> outputFailure = OutputFailure()) {
      diagnostics.Report(*outputFailure);
      return kExitError;
    }
    if (failure)
      diagnostics.Report(*failure);
  }
  return findings > 0 || diagnostics.Errors() > 0 ? kExitError : 0;
}

int RunMount(const Arguments &arguments, Diagnostics &diagnostics) {
  const std::vector<std::string> &operands = arguments.operands;
  if (operands.size() != 2)
    return UsageError(diagnostics, "mount needs an ARCHIVE and a DIR", UsageOf(Command::Mount));
  if (operands[0] == kStandardOutput)
    return UsageError(diagnostics, "the ARCHIVE to mount must be a file", UsageOf(Command::Mount));
  kel::os::NameCharset charset;
  OpenCharset(arguments, charset, diagnostics);
  if (diagnostics.Errors() > 0)
    return kExitError;
  MountOptions options;
  options.archive = operands[0];
  options.directory = operands[1];
  options.fuseOptions = arguments.fuseOptions;
  options.foreground = arguments.foreground;
  options.charset = &charset;
  return MountArchive(options, diagnostics);
}

int RunUnmount(const Arguments &arguments, Diagnostics &diagnostics) {
  if (arguments.operands.size() != 1)
    return UsageError(diagnostics, "unmount needs one DIR", UsageOf(Command::Unmount));
  return UnmountArchive(arguments.operands[0], diagnostics);
}

int Run(int argc, char **argv, Diagnostics &diagnostics) {
  kel::os::UseUtf8Names();
  std::vector<std::string> args = kel::os::Arguments(argc, argv);
  if (args.empty())
    return UsageError(diagnostics, "no command given", kCommandsUsage);
  if (args[0] == "--help" || args[0] == "-h")
    return RunHelp(kProgramHelp, diagnostics);
  if (args[0] == "--version")
    return RunHelp(kVersion, diagnostics);
  // Options before the command word are read as if they followed it.
  const std::size_t at = CommandWordAt(args);
  if (at == args.size())
    return UsageError(diagnostics, "no command given", kCommandsUsage);
  const std::string word = args[at];
  const std::optional<Command> command = FindCommand(word);
  if (!command) {
    std::string problem = "unknown command '" + kel::Shown(word, kel::Showing::Escaped) + "'";
    if (std::string nearest = NearestCommand(word); !nearest.empty())
      problem += " (did you mean " + nearest + "?)";
    return UsageError(diagnostics, problem, kCommandsUsage);
  }
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
  Arguments arguments;
  if (std::string problem = ParseArguments(*command, args, arguments); !problem.empty())
    return UsageError(diagnostics, problem, UsageOf(*command));
  if (arguments.help)
    return RunHelp(HelpOf(*command), diagnostics);
  for (const std::string &operand : arguments.operands)
    if (operand.empty())
      return UsageError(diagnostics, "an empty name is no file", UsageOf(*command));
  switch (*command) {
  case Command::Create:
    return RunCreate(arguments, diagnostics);
  case Command::Update:
    return RunUpdate(arguments, diagnostics);
  case Command::Delete:
    return RunDelete(arguments, diagnostics);
  case Command::List:
    return RunList(arguments, diagnostics);
  case Command::Extract:
    return RunExtract(arguments, diagnostics);
  case Command::Check:
    return RunCheck(arguments, diagnostics);
  case Command::Mount:
    return RunMount(arguments, diagnostics);
  case Command::Unmount:
    return RunUnmount(arguments, diagnostics);
  case Command::Diff:
    return RunDiff(arguments, diagnostics);
  }
  return kExitUsage;
}

} // namespace

namespace kel::pack {

int Main(int argc, char **argv) {
  os::UseBinaryStandardStreams();
  os::IgnoreFileSizeLimitSignal();
  // A failure that ends the command where it is found (a write failing mid-archive) unwinds to
  // here, and is reported as the command's others are.
  Diagnostics diagnostics;
  try {
    return Run(argc, argv, diagnostics);
  } catch (const PackError &error) {
    diagnostics.Report(error);
  } catch (const std::bad_alloc &) {
    diagnostics.Error("out of memory");
  } catch (const std::exception &error) {
    diagnostics.Error(error.what());
  }
  return kExitError;
}

} // namespace kel::pack
