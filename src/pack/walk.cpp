// The walk of create's and update's PATHs: which files an archive of them holds, under which
// names, in which order. Everything that can be refused is refused here, before a byte is
// written, so that one run reports every problem and leaves ARCHIVE as it was.
#include "pack/walk.h"

#include "format/archive_format.h"
#include "format/member_path.h"
#include "format/printable.h"
#include "os/process.h"
#include "pack/diagnostics.h"
#include "pack/files.h"
#include "pack/names.h"
#include "pack/patterns.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kel::pack {

namespace {

// ---- Names -------------------------------------------------------------------------------------

bool IsSeparator(char c) {
  return os::IsPathSeparator(c);
}

// The path without separators at its end, so that joining adds exactly one.
std::string WithoutTrailingSeparators(const std::string &path) {
  std::size_t end = path.size();
  while (end > 1 && IsSeparator(path[end - 1]))
    --end;
  return path.substr(0, end);
}

std::string Join(const std::string &directory, const std::string &name) {
  return directory.empty() ? name : directory + "/" + name;
}

// The refusal of a name that kel_unpack would not extract where the user expects it.
std::optional<Diagnostic> Unstorable(const Member &member) {
  // kel_unpack reads a '\' as a directory separator, so this file would come back elsewhere.
  if (BackslashIsPartOfNames() && member.name.find('\\') != std::string::npos)
    return ErrorAt(member.source,
                   "the name " + Quoted(member.name) +
                       " holds a '\\', which kel_unpack reads as a directory separator");
  if (!MemberPath(member.name, PathRules::Posix))
    return ErrorAt(member.source, "kel_unpack would refuse the name " + Quoted(member.name));
  if (member.size > kMaxFieldValue)
    return ErrorAt(member.source, std::to_string(member.size) +
                                      " bytes is too large; a member must be smaller than 2 GiB");
  return std::nullopt;
}

// ---- The walk ----------------------------------------------------------------------------------

struct Walk {
  explicit Walk(Diagnostics &sink) : diagnostics(sink) {}

  Diagnostics &diagnostics;          // every refusal held, so that one run reports them all
  std::optional<os::FileId> archive; // the archive as it exists now, never an input
  std::string archivePlace;          // where the archive is to be written, as a canonical path
  std::vector<std::string> excludes; // --exclude, '\' read as '/' on Windows
  bool followDirectoryLinks = false; // -L
  std::vector<Member> members;
  std::set<std::string> roots;       // removed from absolute PATHs, as the note shows them
  std::vector<os::FileId> ancestors; // the directories the walk is in, to tell a loop
  // What was left out, as (path, text) of a note on standard error; the run goes on.
  std::vector<std::pair<std::string, std::string>> notes;
  std::size_t notesShown = 0;
};

void Note(Walk &walk, const std::string &path, std::string text) {
  walk.notes.emplace_back(path, std::move(text));
}

// The notes not shown yet, each "kel_pack: PATH: text".
void ShowNotes(Walk &walk) {
  for (; walk.notesShown < walk.notes.size(); ++walk.notesShown) {
    const auto &[path, text] = walk.notes[walk.notesShown];
    walk.diagnostics.Report({DiagnosticKind::Note, path, text});
  }
}

// What a file that is neither a regular file nor a directory is, for its note.
std::string NotStored(os::SpecialKind kind) {
  switch (kind) {
  case os::SpecialKind::Fifo:
    return "not stored: a FIFO";
  case os::SpecialKind::Socket:
    return "not stored: a socket";
  case os::SpecialKind::Device:
    return "not stored: a device";
  default:
    return "not stored: neither a regular file nor a directory";
  }
}

// Whether --exclude leaves out the walked entry `name`; `directory` when it is one (a pattern
// ending in '/' leaves out only a directory).
bool Excluded(const Walk &walk, const std::string &name, bool directory) {
  for (const std::string &pattern : walk.excludes)
    if (ExcludesWalked(pattern, name, directory))
      return true;
  return false;
}

// True for a link that leads to where the archive is about to be written: a link to the
// archive-to-be is the archive, not a link that leads nowhere.
bool LeadsToTheArchive(const Walk &walk, const std::string &link) {
  return !walk.archivePlace.empty() &&
         os::CanonicalPlace(os::ResolveLink(link)) == walk.archivePlace;
}

// Opens the directory `entry` of `directory`, which `info` describes, to be walked; `link` when
// it is reached through a symbolic link, which only -L follows, and never to a directory the walk
// is in. False, with a problem or a note, when it is not walked.
bool OpenChild(Walk &walk, const os::WalkDirectory &directory, const std::string &entry,
               const std::string &source, const os::FileInfo &info, bool link,
               os::WalkDirectory &child) {
  if (link && !walk.followDirectoryLinks) {
    Note(walk, source, "not followed: a link to a directory (-L follows it)");
    return false;
  }
  // Opened beneath its parent, without following a link unless it is to be followed: a link
  // put in a directory's place since it was inspected is refused, not walked.
  os::FileInfo opened;
  os::Error error = os::OpenWalkChild(directory, entry, link, child, opened);
  if (error == 0 && info.id != os::FileId{} && opened.id != info.id)
    error = os::kLinkInPath;
  if (error == os::kLinkInPath) {
    walk.diagnostics.Hold(ErrorAt(source, "changed while it was read"));
    return false;
  }
  if (error != 0) {
    walk.diagnostics.Hold(ErrorAt(source, "cannot read directory: " + os::ErrorText(error)));
    return false;
  }
  if (link &&
      std::find(walk.ancestors.begin(), walk.ancestors.end(), child.id) != walk.ancestors.end()) {
    Note(walk, source, "not followed: a link to a directory that holds it");
    return false;
  }
  return true;
}

// One directory of the walk: its entries, listed when it is entered, are taken in turn.
struct Level {
  os::WalkDirectory directory;
  std::string prefix; // its stored name
  std::vector<std::string> entries;
  std::size_t next = 0;
};

// Takes the entry `entry` of `level`: a file becomes a member, what cannot be stored a problem or
// a note. True for a directory to walk, then opened as `child` and stored under `name`.
bool TakeEntry(Walk &walk, const Level &level, const std::string &entry, os::WalkDirectory &child,
               std::string &name) {
  const os::WalkDirectory &directory = level.directory;
  std::string source = directory.path + "/" + entry;
  name = Join(level.prefix, entry);
  // What any entry of its name is excluded by is not even looked at.
  if (Excluded(walk, name, false))
    return false;
  os::FileInfo info;
  if (os::Error error = os::InspectWalkEntry(directory, entry, false, info)) {
    walk.diagnostics.Hold(ErrorAt(source, os::ErrorText(error)));
    return false;
  }
  switch (info.kind) {
  case os::PathKind::Directory:
  case os::PathKind::LinkToDirectory:
    if (Excluded(walk, name, true))
      return false;
    return OpenChild(walk, directory, entry, source, info,
                     info.kind == os::PathKind::LinkToDirectory, child);
  case os::PathKind::File:
    if (info.id == walk.archive)
      break;
    // What a killed run of kel_pack left behind is no file of the user's. Where the system
    // has unnamed files only SIGKILL between naming and renaming can leave one.
    if (os::IsPendingFileName(entry)) {
      Note(walk, source, "left out, a temporary file of a kel_pack run that did not finish");
      break;
    }
    // The lock file beside an archive that this run or another is editing (on Windows) is
    // there only while they run, and gone when the last of them ends.
    if (os::IsLockFileName(entry))
      break;
    walk.members.push_back({source, name, info.size, info.id});
    break;
  case os::PathKind::Missing: // removed while the directory was read
    break;
  case os::PathKind::BrokenLink:
    if (!LeadsToTheArchive(walk, source))
      Note(walk, source, "not stored: a symbolic link that leads nowhere");
    break;
  case os::PathKind::Other:
    Note(walk, source, NotStored(info.special));
    break;
  }
  return false;
}

// Walks the tree below `top`, stored under `prefix`. The directories from the top to the one
// being read are a stack of its own, not calls: a tree thousands of levels deep costs memory for
// its names, never the call stack. Each level keeps its directory open, so that every directory
// is opened beneath its parent.
void WalkTree(Walk &walk, os::WalkDirectory top, const std::string &prefix) {
  std::vector<Level> levels;
  auto enter = [&](os::WalkDirectory directory, std::string name) {
    Level level{std::move(directory), std::move(name), {}, 0};
    if (os::Error error = os::ListWalkDirectory(level.directory, level.entries)) {
      walk.diagnostics.Hold(
          ErrorAt(level.directory.path, "cannot read directory: " + os::ErrorText(error)));
      return;
    }
    walk.ancestors.push_back(level.directory.id);
    levels.push_back(std::move(level));
  };
  enter(std::move(top), prefix);
  while (!levels.empty()) {
    Level &level = levels.back();
    if (level.next == level.entries.size()) {
      walk.ancestors.pop_back();
      levels.pop_back();
      continue;
    }
    const std::string &entry = level.entries[level.next++];
    os::WalkDirectory child;
    std::string name;
    if (TakeEntry(walk, level, entry, child, name))
      enter(std::move(child), std::move(name));
  }
}

// True when the file at `path` begins with the magic of an archive.
bool BeginsLikeAnArchive(const std::string &path) {
  os::FileInfo info;
  os::File in = OpenInput(path, info);
  std::uint8_t magic[4];
  return BeginsWithMagic(magic, ReadInput(in, path, magic, sizeof magic));
}

// The path a PATH is read from: relative to the -C directory when one is given, unless the PATH
// is absolute.
std::string SourcePath(const std::string &directory, const std::string &path) {
  return directory.empty() || !RootOf(path).empty()
             ? path
             : WithoutTrailingSeparators(directory) + "/" + path;
}

// The checks of the file that the archive replaces; raises for the first problem.
void CheckTarget(Walk &walk, const std::string &archive, bool force) {
  os::FileInfo target = Inspect(archive, true);
  if (target.kind == os::PathKind::Directory)
    throw PackError(archive, "is a directory");
  if (target.kind == os::PathKind::Other)
    throw PackError(archive, "not a regular file; an archive is written as one");
  if (target.kind == os::PathKind::File) {
    walk.archive = target.id;
    // The rename would replace a file that the user may not write; refused as writing it would be.
    if (os::Error error = os::CheckWritable(archive))
      Fail(archive, "cannot write", error);
    // A mistyped command line (a glob that expands to sources first) must not replace one.
    if (!force && target.size > 0 && !BeginsLikeAnArchive(archive))
      throw PackError(archive, "not a VXBG archive; give --force to replace it");
  }
}

// Plans one PATH given on the command line, stored under the name that `path` gives (the PATH
// itself, or its --as NAME: `renamed`); its file is read from `source`.
void PlanPath(Walk &walk, const std::string &path, const std::string &source, bool renamed) {
  std::string name = StoredName(path);
  if (renamed && name.empty())
    throw PackError(path, "names no member; --as gives a file's whole name in the archive");
  if (std::string root = RootOf(path); !root.empty()) {
    // Named as the stored names are written: "/" however many separators, "C:/" for a drive.
    const bool drive = root.size() >= 2 && root[1] == ':';
    const bool separator = root.size() > (drive ? 2u : 0u);
    walk.roots.insert((drive ? root.substr(0, 2) : "") + (separator ? "/" : ""));
  }
  os::FileInfo info = Inspect(source, true);
  switch (info.kind) {
  case os::PathKind::File:
    if (info.id == walk.archive)
      throw PackError(source, "is the archive being written; it cannot hold itself");
    walk.members.push_back({source, name, info.size, info.id});
    break;
  case os::PathKind::Directory:
  case os::PathKind::LinkToDirectory: {
    if (renamed)
      throw PackError(source, "is a directory; --as names a single file");
    std::size_t first = walk.members.size();
    os::WalkDirectory directory;
    if (os::Error error = os::OpenWalkDirectory(WithoutTrailingSeparators(source), directory))
      Fail(source, "cannot read directory", error);
    WalkTree(walk, std::move(directory), name);
    std::sort(walk.members.begin() + static_cast<std::ptrdiff_t>(first), walk.members.end(),
              [](const Member &a, const Member &b) { return a.name < b.name; });
    // The notes in the same order, not in the order the system lists a directory.
    std::sort(walk.notes.begin() + static_cast<std::ptrdiff_t>(walk.notesShown), walk.notes.end());
    break;
  }
  case os::PathKind::Missing:
    throw PackError(source, "no such file or directory");
  case os::PathKind::BrokenLink:
    // Named by the user, it is a file they expect to be stored, and it is not there.
    throw PackError(source, "a symbolic link that leads nowhere cannot be stored");
  case os::PathKind::Other:
    Note(walk, source, NotStored(info.special));
    break;
  }
}

} // namespace

std::string RootOf(const std::string &path) {
  std::size_t end = DrivePrefixLength(path);
  while (end < path.size() && IsSeparator(path[end]))
    ++end;
  return path.substr(0, end);
}

std::string StoredName(const std::string &path) {
  std::string name;
  std::size_t start = RootOf(path).size();
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end]))
      ++end;
    std::string component = path.substr(start, end - start);
    if (component == "..")
      throw PackError(path, "a path with a \"..\" component cannot be stored");
    if (!component.empty() && component != ".")
      name = Join(name, component);
    start = end + 1;
  }
  return name;
}

Plan PlanMembers(const std::string &archive, const std::vector<std::string> &paths,
                 const PlanOptions &options, Diagnostics &diagnostics) {
  Walk walk(diagnostics);
  for (const std::string &exclude : options.excludes)
    walk.excludes.push_back(WithSystemSeparators(exclude));
  walk.followDirectoryLinks = options.followDirectoryLinks;
  os::FileInfo output;
  if (archive == kStandardOutput) {
    // `create - . > a.dat`: the file standard output goes to is the archive, never an input.
    if (os::InspectHandle(os::StandardHandle(os::StandardStream::Output), output) == 0 &&
        output.kind == os::PathKind::File)
      walk.archive = output.id;
  } else {
    walk.archivePlace = os::CanonicalPlace(os::ResolveLink(archive));
    if (options.rewritten) {
      walk.archive = options.rewritten;
    } else {
      try {
        CheckTarget(walk, archive, options.force);
      } catch (const PackError &error) {
        diagnostics.Hold(error);
      }
    }
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const bool renamed = i < options.storedAs.size() && !options.storedAs[i].empty();
    try {
      PlanPath(walk, renamed ? options.storedAs[i] : paths[i],
               SourcePath(options.directory, paths[i]), renamed);
    } catch (const PackError &error) {
      diagnostics.Hold(error);
    }
    ShowNotes(walk);
  }
  // One note for all the absolute PATHs, so that no one takes the names for absolute ones.
  for (const std::string &root : walk.roots)
    diagnostics.Report(Note("leading '" + root + "' removed from member names"));

  std::map<std::string, const Member *> byName;
  for (const Member &member : walk.members) {
    if (std::optional<Diagnostic> refusal = Unstorable(member))
      diagnostics.Hold(std::move(*refusal));
    auto [earlier, added] = byName.emplace(member.name, &member);
    if (!added && earlier->second->source == member.source)
      diagnostics.Hold(ErrorAt(member.source,
                               "named twice; it would be stored twice as " + Quoted(member.name)));
    else if (!added)
      diagnostics.Hold({DiagnosticKind::Error, std::nullopt,
                        Shown(earlier->second->source, Showing::Escaped) + " and " +
                            Shown(member.source, Showing::Escaped) + " would both be stored as " +
                            Quoted(member.name)});
  }
  return {std::move(walk.members), walk.notes.size() + walk.roots.size()};
}

} // namespace kel::pack
