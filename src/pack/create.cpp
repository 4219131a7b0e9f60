// Planning and writing an archive. The directory comes first in the format, so every member's
// name and size is known before any data is copied; a member whose size then differs from the
// planned one is an error, never a silently wrong archive.
#include "pack/create.h"

#include "format/archive_format.h"
#include "format/member_path.h"
#include "os/process.h"
#include "pack/files.h"
#include "pack/list.h"
#include "pack/patterns.h"
#include "pack/progress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

namespace kel::pack {

namespace {

// Member data that does not move inside the kernel goes through one buffer of os::kCopyStep
// bytes, which also gathers small members so they leave in few writes.
using os::kCopyStep;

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

// A stored name in a message, shown as `list` shows it.
std::string Quoted(const std::string &name) {
  std::string quoted(1, '"'); // built up, not with "\"" + ..., which GCC 12 warns about
  quoted += ShownName(name);
  quoted += '"';
  return quoted;
}

// Refuses a name that kel_unpack would not extract where the user expects it.
void CheckStorable(const Member &member) {
  // kel_unpack reads a '\' as a directory separator, so this file would come back elsewhere.
  if (!os::kWindows && member.name.find('\\') != std::string::npos)
    throw PackError(Shown(member.source) + ": the name " + Quoted(member.name) +
                    " holds a '\\', which kel_unpack reads as a directory separator");
  if (!MemberPath(member.name, PathRules::Posix))
    throw PackError(Shown(member.source) + ": kel_unpack would refuse the name " +
                    Quoted(member.name));
  if (member.size > kMaxFieldValue)
    throw PackError(Shown(member.source) + ": " + std::to_string(member.size) +
                    " bytes is too large; a member must be smaller than 2 GiB");
}

// ---- The walk ----------------------------------------------------------------------------------

struct Walk {
  std::optional<os::FileId> archive; // the archive as it exists now, never an input
  std::string archivePlace;          // where the archive is to be written, as a canonical path
  const std::vector<std::string> *excludes = nullptr;
  std::vector<Member> members;
  std::vector<std::string> problems; // every refusal, so that one run reports them all
  std::set<std::string> roots;       // removed from absolute PATHs, as the note shows them
};

bool Excluded(const Walk &walk, const std::string &name) {
  for (const std::string &pattern : *walk.excludes)
    if (MatchesNameOrLastPart(pattern, name))
      return true;
  return false;
}

// The path with "." and ".." parts and links in its directories resolved, for comparing two
// places; empty when the system cannot tell.
std::string CanonicalPlace(const std::string &path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  std::filesystem::path place =
      error ? absolute : std::filesystem::weakly_canonical(absolute, error);
  return error ? std::string() : place.string();
}

// True for a link that leads to where the archive is about to be written: a link to the
// archive-to-be is the archive, not a link that leads nowhere.
bool LeadsToTheArchive(const Walk &walk, const std::string &link) {
  return !walk.archivePlace.empty() && CanonicalPlace(os::ResolveLink(link)) == walk.archivePlace;
}

void WalkTree(Walk &walk, const os::WalkDirectory &directory, const std::string &prefix) {
  std::vector<std::string> entries;
  if (os::Error error = os::ListWalkDirectory(directory, entries)) {
    walk.problems.push_back(Shown(directory.path) +
                            ": cannot read directory: " + os::ErrorText(error));
    return;
  }
  for (const std::string &entry : entries) {
    std::string source = directory.path + "/" + entry;
    std::string name = Join(prefix, entry);
    if (Excluded(walk, name))
      continue;
    os::FileInfo info;
    if (os::Error error = os::InspectWalkEntry(directory, entry, false, info)) {
      walk.problems.push_back(Shown(source) + ": " + os::ErrorText(error));
      continue;
    }
    switch (info.kind) {
    case os::PathKind::Directory: {
      // Opened beneath its parent without following a link: a link put in its place since it
      // was inspected is refused, not walked.
      os::WalkDirectory child;
      os::FileInfo opened;
      os::Error error = os::OpenWalkChild(directory, entry, false, child, opened);
      if (error == 0 && info.id != os::FileId{} && opened.id != info.id)
        error = os::kLinkInPath;
      if (error == os::kLinkInPath)
        walk.problems.push_back(Shown(source) + ": changed while it was read");
      else if (error != 0)
        walk.problems.push_back(Shown(source) + ": cannot read directory: " + os::ErrorText(error));
      else
        WalkTree(walk, child, name);
      break;
    }
    case os::PathKind::File:
      if (info.id == walk.archive)
        break;
      // What a killed run of kel_pack left behind is no file of the user's. Where the system
      // has unnamed files only SIGKILL between naming and renaming can leave one.
      if (os::IsPendingFileName(entry)) {
        std::fprintf(stderr,
                     "kel_pack: %s: left out, a temporary file of a kel_pack run that "
                     "did not finish\n",
                     Shown(source).c_str());
        break;
      }
      walk.members.push_back({source, name, info.size, info.id});
      break;
    case os::PathKind::LinkToDirectory: // not followed: a link may lead anywhere, or in a circle
    case os::PathKind::Missing:         // removed while the directory was read
      break;
    case os::PathKind::BrokenLink:
      if (LeadsToTheArchive(walk, source))
        break;
      walk.problems.push_back(Shown(source) +
                              ": a symbolic link that leads nowhere cannot be stored");
      break;
    case os::PathKind::Other:
      walk.problems.push_back(Shown(source) +
                              ": not a regular file or a directory; it cannot be stored");
      break;
    }
  }
}

// True when the file at `path` begins with the magic of an archive.
bool BeginsLikeAnArchive(const std::string &path) {
  os::FileInfo info;
  os::File in = OpenInput(path, info);
  std::uint8_t magic[4];
  return ReadInput(in, path, magic, sizeof magic) == sizeof magic &&
         LittleEndian32(magic) == kArchiveMagic;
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
    throw PackError(Shown(archive) + ": is a directory");
  if (target.kind == os::PathKind::Other)
    throw PackError(Shown(archive) + ": not a regular file; an archive is written as one");
  if (target.kind == os::PathKind::File) {
    walk.archive = target.id;
    // The rename would replace a file that the user may not write; refused as writing it would be.
    if (os::Error error = os::CheckWritable(archive))
      Fail(archive, "cannot write", error);
    // A mistyped command line (a glob that expands to sources first) must not replace one.
    if (!force && target.size > 0 && !BeginsLikeAnArchive(archive))
      throw PackError(Shown(archive) + ": not a VXBG archive; give --force to replace it");
  }
}

// Plans one PATH given on the command line.
void PlanPath(Walk &walk, const std::string &path, const std::string &source) {
  std::string name = StoredName(path);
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
      throw PackError(Shown(source) + ": is the archive being written; it cannot hold itself");
    walk.members.push_back({source, name, info.size, info.id});
    break;
  case os::PathKind::Directory:
  case os::PathKind::LinkToDirectory: {
    std::size_t first = walk.members.size();
    os::WalkDirectory directory;
    if (os::Error error = os::OpenWalkDirectory(WithoutTrailingSeparators(source), directory))
      Fail(source, "cannot read directory", error);
    WalkTree(walk, directory, name);
    std::sort(walk.members.begin() + static_cast<std::ptrdiff_t>(first), walk.members.end(),
              [](const Member &a, const Member &b) { return a.name < b.name; });
    break;
  }
  case os::PathKind::Missing:
    throw PackError(Shown(source) + ": no such file or directory");
  case os::PathKind::BrokenLink:
    throw PackError(Shown(source) + ": a symbolic link that leads nowhere cannot be stored");
  case os::PathKind::Other:
    throw PackError(Shown(source) + ": not a regular file or a directory; it cannot be stored");
  }
}

// ---- Writing -----------------------------------------------------------------------------------

// The output side: a buffer in front of the pending file, and the kernel copy while it works.
class Writer {
public:
  Writer(os::Handle out, const std::string &path) : out_(out), path_(path), buffer_(kCopyStep) {}

  void Put(const std::string &bytes) {
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
      if (used_ == buffer_.size())
        Flush();
      std::size_t step = std::min(left, buffer_.size() - used_);
      std::copy(data, data + step, buffer_.data() + used_);
      used_ += step;
      data += step;
      left -= step;
    }
  }

  void Flush() {
    WriteOutput(out_, path_, buffer_.data(), used_);
    used_ = 0;
  }

  // Copies the member's bytes after those already written; raises when the path no longer leads
  // to the planned file or the file no longer has the planned size.
  void CopyMember(const Member &member, Progress &progress) {
    os::FileInfo info;
    os::File in = OpenInput(member.source, info);
    // Opened without waiting, so that a pipe put in the file's place cannot hang the run.
    if (info.kind != os::PathKind::File || info.id != member.id)
      throw PackError(Shown(member.source) + ": changed while it was read");
    if (member.size < kCopyStep) {
      // Asking for one byte more than planned finds a file that grew as well as one that shrank.
      if (buffer_.size() - used_ < member.size + 1)
        Flush();
      std::size_t got = ReadInput(in, member.source, buffer_.data() + used_,
                                  static_cast<std::size_t>(member.size) + 1);
      if (got != member.size)
        throw ChangedSize(member);
      used_ += got;
      progress.AddBytes(got);
      return;
    }
    Flush();
    std::uint64_t done = 0;
    while (done < member.size) {
      std::uint64_t step = std::min(member.size - done, kProgressStep);
      std::uint64_t copied = 0;
      if (kernelCopy_)
        kernelCopy_ = CopyInKernel(in, member.source, step, copied);
      if (copied == 0) {
        // No kernel copy here, or one that stopped early: the buffer finds out whether the
        // file really ends.
        copied = ReadInput(in, member.source, buffer_.data(),
                           static_cast<std::size_t>(std::min<std::uint64_t>(step, buffer_.size())));
        WriteOutput(out_, path_, buffer_.data(), static_cast<std::size_t>(copied));
      }
      if (copied == 0)
        break;
      done += copied;
      progress.AddBytes(copied);
    }
    std::uint8_t extra = 0;
    if (done != member.size || ReadInput(in, member.source, &extra, 1) != 0)
      throw ChangedSize(member);
  }

  // Copies a member kept from the archive being rewritten, from its place in `in`.
  void CopyStored(const os::File &in, const Member &member, Progress &progress) {
    std::int64_t position = member.stored;
    if (member.size < kCopyStep) {
      if (buffer_.size() - used_ < member.size)
        Flush();
      std::size_t got = 0;
      if (os::Error error = os::ReadAt(in.Get(), buffer_.data() + used_,
                                       static_cast<std::size_t>(member.size), position, got))
        Fail(member.source, "cannot read", error);
      if (got != member.size)
        throw ChangedArchive(member);
      used_ += got;
      progress.AddBytes(got);
      return;
    }
    Flush();
    std::uint64_t done = 0;
    while (done < member.size) {
      std::uint64_t step = std::min(member.size - done, kProgressStep);
      std::uint64_t copied = 0;
      if (kernelCopy_)
        kernelCopy_ = CopyInKernel(in, member.source, step, copied, &position);
      if (!kernelCopy_) {
        std::size_t got = 0;
        auto count = static_cast<std::size_t>(std::min<std::uint64_t>(step, buffer_.size()));
        if (os::Error error = os::ReadAt(in.Get(), buffer_.data(), count, position, got))
          Fail(member.source, "cannot read", error);
        WriteOutput(out_, path_, buffer_.data(), got);
        position += static_cast<std::int64_t>(got);
        copied = got;
      }
      if (copied == 0)
        throw ChangedArchive(member);
      done += copied;
      progress.AddBytes(copied);
    }
  }

private:
  static PackError ChangedArchive(const Member &member) {
    return PackError(Shown(member.source) + ": became shorter while it was read; member " +
                     Quoted(member.name) + " is not whole");
  }

  static PackError ChangedSize(const Member &member) {
    return PackError(Shown(member.source) + ": changed size while it was read (" +
                     std::to_string(member.size) + " bytes were expected)");
  }

  // Copies inside the kernel; false when the system cannot do so for these files. Raises for a
  // failure of the copy itself.
  // Reads from `position` when one is given (moving it on), else from the file's own position.
  bool CopyInKernel(const os::File &in, const std::string &source, std::uint64_t count,
                    std::uint64_t &copied, std::int64_t *position = nullptr) {
    os::Error error = os::CopyInKernel(in.Get(), position, out_, count, copied);
    if (error == os::kUnsupported)
      return false;
    if (os::IsOutOfSpace(error))
      Fail(path_, "cannot write", error);
    if (error != 0)
      throw PackError("cannot copy " + Shown(source) + " into " + Shown(path_) + ": " +
                      os::ErrorText(error));
    return true;
  }

  os::Handle out_;
  const std::string &path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  bool kernelCopy_ = true;
};

std::string HeaderAndDirectory(const std::vector<Member> &members) {
  std::size_t length = 0;
  for (const Member &member : members)
    length += EntryLength(member.name);
  std::string bytes;
  bytes.reserve(kHeaderSize + length);
  PutHeader(bytes, static_cast<std::uint32_t>(length));
  for (const Member &member : members)
    PutEntry(bytes, member.name, static_cast<std::uint32_t>(member.size));
  return bytes;
}

} // namespace

std::string RootOf(const std::string &path) {
  std::size_t end = os::kWindows && path.size() >= 2 && path[1] == ':' ? 2 : 0;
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
      throw PackError(Shown(path) + ": a path with a \"..\" component cannot be stored");
    if (!component.empty() && component != ".")
      name = Join(name, component);
    start = end + 1;
  }
  return name;
}

void CheckDirectoryLength(const std::vector<Member> &members, const std::string &archive,
                          std::uint64_t limit) {
  std::uint64_t length = 0;
  for (const Member &member : members)
    length += EntryLength(member.name);
  if (length > limit)
    throw PackError(Shown(archive) + ": the directory of " + std::to_string(members.size()) +
                    " names would take " + std::to_string(length) + " bytes; at most " +
                    std::to_string(limit) + " fit");
}

std::vector<Member> PlanMembers(const std::string &archive, const std::vector<std::string> &paths,
                                const PlanOptions &options, std::vector<std::string> &problems) {
  Walk walk;
  walk.excludes = &options.excludes;
  os::FileInfo output;
  if (archive == kStandardOutput) {
    // `create - . > a.dat`: the file standard output goes to is the archive, never an input.
    if (os::InspectHandle(os::StandardHandle(os::StandardStream::Output), output) == 0 &&
        output.kind == os::PathKind::File)
      walk.archive = output.id;
  } else {
    walk.archivePlace = CanonicalPlace(os::ResolveLink(archive));
    try {
      CheckTarget(walk, archive, options.force);
    } catch (const PackError &error) {
      walk.problems.push_back(error.what());
    }
  }
  for (const std::string &path : paths) {
    try {
      PlanPath(walk, path, SourcePath(options.directory, path));
    } catch (const PackError &error) {
      walk.problems.push_back(error.what());
    }
  }
  // One note for all the absolute PATHs, so that no one takes the names for absolute ones.
  for (const std::string &root : walk.roots)
    std::fprintf(stderr, "kel_pack: leading '%s' removed from member names\n", root.c_str());

  std::map<std::string, const Member *> byName;
  for (const Member &member : walk.members) {
    try {
      CheckStorable(member);
    } catch (const PackError &error) {
      walk.problems.push_back(error.what());
    }
    auto [earlier, added] = byName.emplace(member.name, &member);
    if (!added && earlier->second->source == member.source)
      walk.problems.push_back(Shown(member.source) + ": named twice; it would be stored twice as " +
                              Quoted(member.name));
    else if (!added)
      walk.problems.push_back(Shown(earlier->second->source) + " and " + Shown(member.source) +
                              " would both be stored as " + Quoted(member.name));
  }
  try {
    CheckDirectoryLength(walk.members, archive);
  } catch (const PackError &error) {
    walk.problems.push_back(error.what());
  }
  problems.insert(problems.end(), walk.problems.begin(), walk.problems.end());
  return std::move(walk.members);
}

namespace {

// -v: the name of a member read from a file on its own line, above the progress line; on standard
// output, or on standard error when the archive goes to standard output. A member kept from the
// archive being rewritten is not named.
void MemberBegins(const Member &member, const WriteOptions &options, bool toStandardOutput,
                  Progress &progress) {
  if (!options.verbose || member.stored >= 0)
    return;
  std::FILE *names = toStandardOutput ? stderr : stdout;
  if (!progress.Print(names, ShownName(member.name) + "\n") && names == stdout)
    throw PackError("cannot write to standard output");
}

} // namespace

void WriteArchive(const std::string &archive, const std::vector<Member> &members,
                  const WriteOptions &options) {
  std::uint64_t bytesTotal = 0;
  for (const Member &member : members)
    bytesTotal += member.size;
  Progress progress(options.showProgress, members.size(), bytesTotal);
  if (archive == kStandardOutput) {
    const std::string name = "standard output";
    Writer writer(os::StandardHandle(os::StandardStream::Output), name);
    writer.Put(HeaderAndDirectory(members));
    for (const Member &member : members) {
      MemberBegins(member, options, true, progress);
      writer.CopyMember(member, progress);
      progress.MemberDone();
    }
    writer.Flush();
    progress.Finish();
    return;
  }
  const std::string target = os::ResolveLink(archive);
  os::PendingFile pending;
  if (os::Error error = pending.Create(target))
    Fail(target, "cannot create a file in " + Shown(pending.Directory()), error);
  Writer writer(pending.Output(), target);
  writer.Put(HeaderAndDirectory(members));
  // update and delete copy the kept members from the archive they replace, opened once.
  os::File earlier;
  for (const Member &member : members) {
    MemberBegins(member, options, false, progress);
    if (member.stored < 0) {
      writer.CopyMember(member, progress);
    } else {
      if (!earlier.IsOpen()) {
        os::FileInfo info;
        earlier = OpenInput(member.source, info);
        if (info.kind != os::PathKind::File || info.id != member.id)
          throw PackError(Shown(member.source) + ": changed while it was read");
      }
      writer.CopyStored(earlier, member, progress);
    }
    progress.MemberDone();
  }
  // Closed before the rename: Windows renames nothing over a file that an open handle holds.
  earlier = os::File();
  if (os::kWindows && options.lock != nullptr)
    options.lock->Close();
  writer.Flush();
  progress.Flushing();
  os::PendingFile::Failure failure = pending.Commit();
  if (failure.error != 0)
    Fail(target, std::string("cannot ") + failure.action, failure.error);
  progress.Finish();
}

std::vector<Member> StoredMembers(const std::string &archive) {
  // Not shown: ListArchive checks the archive as list does.
  if (std::string damage = ListArchive(archive, nullptr); !damage.empty())
    throw PackError(Shown(archive) + ": " + damage + "; it is left as it is");
  os::FileInfo info;
  os::File in = OpenInput(archive, info);
  if (info.kind != os::PathKind::File)
    throw PackError(Shown(archive) + ": not a regular file; an archive is written as one");
  std::uint8_t header[kHeaderSize];
  if (ReadInput(in, archive, header, kHeaderSize) != kHeaderSize)
    throw PackError(Shown(archive) + ": changed while it was read");
  std::vector<std::uint8_t> directory(LittleEndian32(header + 4));
  if (ReadInput(in, archive, directory.data(), directory.size()) != directory.size())
    throw PackError(Shown(archive) + ": changed while it was read");
  std::vector<Member> members;
  const std::uint8_t *cursor = directory.data();
  std::size_t remaining = directory.size();
  auto offset = static_cast<std::int64_t>(kHeaderSize + directory.size());
  while (remaining > 0) {
    std::optional<DirectoryEntry> entry = TakeEntry(cursor, remaining);
    if (!entry || entry->size < 0)
      throw PackError(Shown(archive) + ": changed while it was read");
    auto size = static_cast<std::uint64_t>(entry->size);
    members.push_back({archive, std::string(entry->name), size, info.id, offset});
    offset += entry->size;
  }
  return members;
}

std::vector<Member> UpdatedMembers(const std::vector<Member> &stored,
                                   const std::vector<Member> &planned) {
  std::map<std::string, const Member *> byName;
  for (const Member &member : planned)
    byName.emplace(member.name, &member);
  std::vector<Member> members;
  std::set<std::string> replaced;
  for (const Member &member : stored) {
    auto found = byName.find(member.name);
    if (found == byName.end()) {
      members.push_back(member);
    } else {
      members.push_back(*found->second);
      replaced.insert(member.name);
    }
  }
  for (const Member &member : planned)
    if (replaced.count(member.name) == 0)
      members.push_back(member);
  return members;
}

std::vector<Member> DeletedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<std::string> &names,
                                   std::vector<std::string> &problems) {
  std::set<std::string> deleted(names.begin(), names.end());
  std::set<std::string> found;
  std::vector<Member> members;
  for (const Member &member : stored) {
    if (deleted.count(member.name) == 0)
      members.push_back(member);
    else
      found.insert(member.name);
  }
  for (const std::string &name : names)
    if (found.count(name) == 0) {
      problems.push_back(Shown(archive) + ": " + Quoted(name) + ": no such member");
      found.insert(name); // reported once when given twice
    }
  return members;
}

} // namespace kel::pack
