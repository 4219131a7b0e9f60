// Extracting an archive. Each member's name is checked by MemberPath, as kel_unpack checks it,
// then os::MemberFile creates it beneath the directory without following a link and gives it its
// name only once it is whole. The data moves as kel_unpack moves it: a large member inside the
// kernel (a copy where the offsets agree within a page, splice elsewhere), the rest through one
// buffer; a stream is read once, in order.
#include "pack/extract.h"

#include "format/member_path.h"
#include "os/files.h"
#include "os/process.h"
#include "pack/archive_reader.h"
#include "pack/files.h"
#include "pack/names.h"
#include "pack/progress.h"
#include "pack/selection.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <span>

namespace kel::pack {

namespace {

// The one copy buffer of an extraction. For an archive with a size it also serves as read-ahead:
// the data of a small member is usually already in it, read with the members before it, so such a
// member costs no read at all. `aheadStart` and `aheadLength` tell which bytes of the archive it
// holds. It belongs to one extraction, so no other archive's bytes can be taken for this one's.
struct CopyBuffer {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(os::kCopyStep);
  std::int64_t aheadStart = 0;
  std::size_t aheadLength = 0;
};

// Tells of a member that was not extracted whole, above the progress line.
void ReportMember(const ArchiveReader &reader, std::string_view name, const std::string &cause,
                  Progress &progress, Diagnostics &diagnostics) {
  diagnostics.ReportAbove(progress, ErrorAt(reader.archive, ShownName(name) + ": " + cause));
}

// Reads the next bytes of a stream into the buffer: `count`, or a buffer's worth when that is less;
// fewer only where the stream ends.
std::size_t ReadOn(ArchiveReader &reader, CopyBuffer &buffer, std::uint64_t count) {
  const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.bytes.size()));
  buffer.aheadLength = 0;
  std::size_t got = ReadStream(reader.in, reader.archive, buffer.bytes.data(), step);
  reader.streamPosition += got;
  return got;
}

// Passes over `count` bytes of a stream; false when it ends first.
bool PassOver(ArchiveReader &reader, CopyBuffer &buffer, std::uint64_t count) {
  while (count > 0) {
    std::size_t got = ReadOn(reader, buffer, count);
    if (got == 0)
      return false;
    count -= got;
  }
  return true;
}

// Copies the member's data to `to`, a new member's file or, `toOutput`, standard output (with a
// position of its own); the destination's error, or 0. `whole` is false when a stream ended
// before the member did (its remaining data, if the write failed, is passed over). From a
// stream, the first `held` bytes of the member are in the buffer already (ReadFirstBytes).
os::Error CopyMember(ArchiveReader &reader, CopyBuffer &buffer, const ArchiveMember &member,
                     std::size_t held, os::Handle to, bool toOutput, bool &whole,
                     Progress &progress) {
  std::uint8_t *const bytes = buffer.bytes.data();
  whole = true;
  std::uint64_t count = member.size;
  if (!reader.sized) {
    if (held > 0) {
      count -= held;
      if (os::Error error = os::WriteAll(to, bytes, held)) {
        whole = PassOver(reader, buffer, count);
        return error;
      }
      progress.AddBytes(held);
    }
    while (count > 0) {
      std::size_t got = ReadOn(reader, buffer, count);
      if (got == 0) {
        whole = false;
        return 0;
      }
      count -= got;
      if (os::Error error = os::WriteAll(to, bytes, got)) {
        whole = PassOver(reader, buffer, count);
        return error;
      }
      progress.AddBytes(got);
    }
    return 0;
  }
  auto position = static_cast<std::int64_t>(member.offset);
  const auto end = position + static_cast<std::int64_t>(count);
  if (count <= os::kCopyStep) {
    if (position < buffer.aheadStart ||
        end > buffer.aheadStart + static_cast<std::int64_t>(buffer.aheadLength)) {
      buffer.aheadStart = position;
      buffer.aheadLength = 0;
      if (os::Error error =
              os::ReadAt(reader.in.Get(), bytes, buffer.bytes.size(), position, buffer.aheadLength))
        Fail(reader.archive, "cannot read", error);
      if (end > buffer.aheadStart + static_cast<std::int64_t>(buffer.aheadLength))
        throw PackError(reader.archive, "the file became shorter while it was read");
    }
    return os::WriteAll(to, bytes + (position - buffer.aheadStart),
                        static_cast<std::size_t>(count));
  }
  buffer.aheadLength = 0; // the buffer below takes other bytes
  // The new file starts at 0; whatever the kernel could not move goes through the buffer below,
  // which finds a failure again.
  std::uint64_t written = 0;
  while (written < count) {
    const std::uint64_t step = std::min(count - written, kProgressStep);
    const std::uint64_t moved =
        toOutput ? os::SendRangeInKernel(reader.in.Get(), &position, to, step)
                 : os::CopyRangeInKernel(reader.in.Get(), &position, to,
                                         static_cast<std::int64_t>(written), step);
    written += moved;
    progress.AddBytes(moved);
    if (moved < step)
      break;
  }
  count -= written;
  while (count > 0) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.bytes.size()));
    std::size_t got = 0;
    if (os::Error error = os::ReadAt(reader.in.Get(), bytes, step, position, got))
      Fail(reader.archive, "cannot read", error);
    if (got < step)
      throw PackError(reader.archive, "the file became shorter while it was read");
    if (os::Error error = os::WriteAll(to, bytes, got))
      return error;
    position += static_cast<std::int64_t>(got);
    count -= got;
    progress.AddBytes(got);
  }
  return 0;
}

// From a stream, reads the first bytes of a selected member (a buffer's worth at most) before
// anything is made or said for it, so that a member whose bytes end there is found as an archive
// with a size finds it, by its size, before the member is read: no directory made for it, no
// report of its name, only the damage. The count read, or nothing when the stream ended first.
std::optional<std::size_t> ReadFirstBytes(ArchiveReader &reader, CopyBuffer &buffer,
                                          const ArchiveMember &member) {
  const std::size_t step = ReadOn(reader, buffer, member.size);
  if (step < std::min<std::uint64_t>(member.size, buffer.bytes.size()))
    return std::nullopt;
  return step;
}

// Whether the file at a member's path, beneath the directory of -C, is `id`.
bool IsFileAt(const ExtractOptions &options, const std::string &path, const os::FileId &id) {
  os::FileInfo info;
  const std::string full = options.directory.empty() ? path : options.directory + "/" + path;
  return os::InspectPath(full, false, info) == 0 && info.id == id;
}

// Whether the file a member was refused at is the archive, rather than a file that standard
// output or standard error goes to.
bool IsArchive(const ArchiveReader &reader, const ExtractOptions &options,
               const std::string &path) {
  return reader.identified && IsFileAt(options, path, reader.id);
}

// Reports a member refused for what is at its path, or that could not be begun, whether
// MemberFile found it when the member began or when it gave the name; `earlier` names the member
// whose file the path leads to. Nothing is said of an existing file that --skip-old-files leaves
// alone.
void Refuse(const ArchiveReader &reader, std::string_view name, const std::string &path,
            os::Error error, std::string_view earlier, const ExtractOptions &options,
            Progress &progress, Diagnostics &diagnostics) {
  if (os::IsAlreadyThere(error) && options.skipOld)
    return;
  std::string cause;
  if (error == os::kWrittenUnderOtherName)
    cause = "is the same file here as " + ShownName(earlier) + "; not extracted";
  else if (error == os::kLinkInPath)
    cause = "a directory on its path is a symbolic link; not extracted";
  else if (os::IsInUse(error))
    cause = IsArchive(reader, options, path) ? "it is the archive being read; not extracted"
                                             : "it is where this run's output goes; not extracted";
  else if (os::IsAlreadyThere(error))
    cause = "exists, left as it is";
  else
    cause = "cannot create: " + os::ErrorText(error);
  ReportMember(reader, name, cause, progress, diagnostics);
}

// The count and the bytes of the members selected, for the progress line; the members are then
// read again from the first.
void CountSelected(ArchiveReader &reader, Selection &selection, const os::NameCharset &charset,
                   std::size_t &members, std::uint64_t &bytes) {
  ArchiveMember member;
  Damage damage; // found again when the members are extracted
  std::string local;
  while (NextMember(reader, member, damage))
    if (selection.Selects(SystemName(charset, member.name, local))) {
      ++members;
      bytes += member.size;
    }
  RewindDirectory(reader);
}

// extract -O: the selected members' data, one after the other in archive order, on standard
// output; nothing is made on disk, so a member's name needs no check. Reports as ExtractArchive.
void ExtractToOutput(const std::string &archive, const ExtractOptions &options,
                     const os::NameCharset &charset, Diagnostics &diagnostics) {
  ArchiveReader reader;
  Damage damage = OpenArchive(archive, reader);
  const os::Handle output = os::StandardHandle(os::StandardStream::Output);
  // The archive's members written into the archive itself (kel_pack extract -O a.dat >> a.dat)
  // would change it while it is read.
  os::FileInfo info;
  if (reader.identified && os::InspectHandle(output, info) == 0 &&
      info.kind == os::PathKind::File && info.id == reader.id)
    throw PackError(archive, "is also standard output; its members are not written into it");
  Selection selection(options.patterns, options.masks, options.excludes);
  std::size_t selected = 0;
  std::uint64_t selectedBytes = 0;
  if (options.showProgress && !damage)
    CountSelected(reader, selection, charset, selected, selectedBytes);
  Progress progress(options.showProgress, selected, selectedBytes);
  CopyBuffer buffer;
  ArchiveMember member;
  std::string local;
  while (!damage && NextMember(reader, member, damage)) {
    bool whole = true;
    const std::string_view name = SystemName(charset, member.name, local);
    if (!selection.Selects(name)) {
      if (!reader.sized)
        whole = PassOver(reader, buffer, member.size);
    } else {
      const std::uint64_t bytesBefore = progress.BytesDone();
      if (os::Error error = CopyMember(reader, buffer, member, 0, output, true, whole, progress))
        throw PackError("cannot write to standard output: " + os::ErrorText(error));
      progress.AddBytes(bytesBefore + member.size - progress.BytesDone());
      progress.MemberDone();
      if (whole && options.verbose && !progress.Print(stderr, ShownName(name) + "\n"))
        throw PackError("cannot write to standard error");
    }
    if (!whole) {
      // A stream that ended within the member: what came is all there is.
      ReadToEnd(reader);
      damage = DataPastTheEnd(reader, member);
    }
  }
  progress.Finish();
  if (damage)
    diagnostics.Report(*damage);
  else
    ReportUnmatched(archive, selection, diagnostics);
}

} // namespace

void ExtractArchive(const std::string &archive, const ExtractOptions &options,
                    Diagnostics &diagnostics) {
  static const os::NameCharset kDefaultCharset;
  if (options.toOutput)
    return ExtractToOutput(archive, options, options.charset ? *options.charset : kDefaultCharset,
                           diagnostics);
  if (!options.directory.empty() &&
      Inspect(options.directory, true).kind != os::PathKind::Directory)
    throw PackError(options.directory, "no such directory");
  const os::NameCharset &charset = options.charset ? *options.charset : kDefaultCharset;
  ArchiveReader reader;
  Damage damage = OpenArchive(archive, reader);
  Selection selection(options.patterns, options.masks, options.excludes);
  std::size_t selected = 0;
  std::uint64_t selectedBytes = 0;
  if (options.showProgress && !damage)
    CountSelected(reader, selection, charset, selected, selectedBytes);
  Progress progress(options.showProgress, selected, selectedBytes);
  // The files this run reads or writes itself: the archive (a named one, or a file as standard
  // input), then the files standard output and standard error go to. No member replaces them.
  std::vector<os::FileId> protect;
  if (reader.identified)
    protect.push_back(reader.id);
  for (os::StandardStream stream : {os::StandardStream::Output, os::StandardStream::ErrorOutput}) {
    os::FileInfo info;
    if (os::InspectHandle(os::StandardHandle(stream), info) == 0 && info.kind == os::PathKind::File)
      protect.push_back(info.id);
  }
  // The file each member was written to, by identity, with that member's name: a member whose
  // path the file system takes for one of them under another name (letter case where it ignores
  // case) is refused, and the earlier member keeps its file. The earlier path must still reach
  // the file: one replaced or removed since may have left its identity to a new file.
  std::map<os::FileId, std::string> memberFiles;
  CopyBuffer buffer;
  ArchiveMember member;
  std::string local;
  std::string earlier;
  std::string_view name; // the member's, as this system calls it
  const auto writtenUnderOtherName = [&](const os::FileId &id) {
    auto at = memberFiles.find(id);
    if (at == memberFiles.end())
      return false;
    std::optional<std::string> earlierPath = MemberPath(at->second);
    if (earlierPath == MemberPath(name) || !IsFileAt(options, *earlierPath, id))
      return false;
    earlier = at->second;
    return true;
  };
  while (!damage && NextMember(reader, member, damage)) {
    bool whole = true;
    bool written = false;
    const std::uint64_t bytesBefore = progress.BytesDone();
    // The name as this system calls it; a name whose bytes the character set does not take is
    // selected, shown and reported as it is stored, and never extracted under a guess.
    const bool named = charset.ToSystem(member.name, local);
    name = named ? std::string_view(local) : member.name;
    if (!selection.Selects(name)) {
      if (!reader.sized)
        whole = PassOver(reader, buffer, member.size);
    } else {
      // From a stream: the bytes past those read first, passed over in full before a member not
      // extracted is reported, so that one cut short is not (the damage tells of it).
      std::size_t held = 0;
      if (!reader.sized) {
        std::optional<std::size_t> first = ReadFirstBytes(reader, buffer, member);
        whole = first.has_value();
        held = first.value_or(0);
      }
      auto passedOver = [&] {
        return reader.sized || PassOver(reader, buffer, member.size - held);
      };
      if (!whole) {
        // Nothing of it was there to write; the damage below tells of it.
      } else if (!named) {
        if ((whole = passedOver()))
          ReportMember(reader, name, "not a valid name in " + charset.Name() + "; not extracted",
                       progress, diagnostics);
      } else if (std::optional<std::string> path = MemberPath(name); !path) {
        if ((whole = passedOver()))
          ReportMember(reader, name, "unsafe name; not extracted", progress, diagnostics);
      } else {
        os::MemberFile file;
        os::Error error = file.Begin(options.directory, *path, protect, writtenUnderOtherName,
                                     options.keepOld || options.skipOld);
        if (error != 0) {
          if ((whole = passedOver()))
            Refuse(reader, name, *path, error, earlier, options, progress, diagnostics);
        } else if (error = CopyMember(reader, buffer, member, held, file.Output(), false, whole,
                                      progress);
                   error != 0) {
          ReportMember(reader, name, "cannot write: " + os::ErrorText(error), progress,
                       diagnostics);
        } else if (whole) {
          os::FileInfo info; // the committed file keeps the identity of the one written
          const bool identified = os::InspectHandle(file.Output(), info) == 0;
          if (os::Error commit = file.Commit(); commit == 0) {
            written = true;
            if (identified && info.kind == os::PathKind::File)
              memberFiles[info.id] = std::string(name);
          } else if (file.Refused()) {
            Refuse(reader, name, *path, commit, earlier, options, progress, diagnostics);
          } else if (file.FailedAtName()) {
            ReportMember(reader, name, "cannot create: " + os::ErrorText(commit), progress,
                         diagnostics);
          } else {
            ReportMember(reader, name, "cannot write: " + os::ErrorText(commit), progress,
                         diagnostics);
          }
        }
      }
      // Members passed over or cut short count as done, so the line ends at 100%.
      progress.AddBytes(bytesBefore + member.size - progress.BytesDone());
      progress.MemberDone();
      if (written && options.verbose && !progress.Print(stdout, ShownName(name) + "\n"))
        throw PackError("cannot write to standard output");
    }
    if (!whole) {
      // A stream that ended within the member: what came is all there is.
      ReadToEnd(reader);
      damage = DataPastTheEnd(reader, member);
    }
  }
  progress.Finish();
  if (options.verbose && (std::fflush(stdout) != 0 || std::ferror(stdout)))
    throw PackError("cannot write to standard output");
  if (damage)
    diagnostics.Report(*damage);
  else
    ReportUnmatched(archive, selection, diagnostics);
}

} // namespace kel::pack
