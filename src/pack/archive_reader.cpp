// Reading an archive. The directory is parsed with kel_unpack's own TakeEntry, so both programs
// find the same entries, and every command of kel_pack reads through this reader, so they find
// the same damage and say it in the same words.
#include "pack/archive_reader.h"

#include "format/archive_format.h"
#include "os/process.h"
#include "pack/files.h"
#include "pack/names.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace kel::pack {

namespace {

// The most a stream's directory grows by in one step, so that memory follows what arrived.
constexpr std::size_t kStreamStep = std::size_t{1} << 16;

Diagnostic PastTheEnd(const ArchiveReader &reader, std::size_t length, std::uint64_t size) {
  return ErrorAt(reader.archive, "the directory of " + Plural(length, "byte", "bytes") +
                                     " runs past the end of the file (" +
                                     Plural(size, "byte", "bytes") + ")");
}

// Reads the header and the directory of the archive that `reader` has open; OpenArchive's result.
Damage ReadHeaderAndDirectory(ArchiveReader &reader) {
  const std::string &archive = reader.archive;
  reader.sizeKnown = reader.sized;
  reader.fileSize = reader.sized ? SizeOf(reader.in, archive) : 0;
  if (!reader.sized) {
    if (os::Error error = os::UseBlockingReads(reader.in.Get()))
      Fail(archive, "cannot read", error);
  }

  std::uint8_t header[kHeaderSize];
  std::size_t got = ReadStream(reader.in, archive, header, kHeaderSize);
  reader.streamPosition = got;
  const HeaderCheck check =
      CheckHeader(header, got, reader.sized ? std::optional(reader.fileSize) : std::nullopt);
  if (check.fault == HeaderFault::TooShort)
    return ErrorAt(archive, "not a VXBG archive: " + Plural(got, "byte is", "bytes are") +
                                " too few for its header");
  if (check.fault == HeaderFault::NoMagic)
    return ErrorAt(archive, "not a VXBG archive: it does not begin with \"VXBG\"");

  const std::int32_t directoryLength = check.directoryLength;
  if (check.fault == HeaderFault::NegativeDirectory)
    return ErrorAt(archive,
                   "the directory length is negative (" + std::to_string(directoryLength) + ")");
  auto length = static_cast<std::size_t>(directoryLength);
  reader.directoryLength = static_cast<std::uint32_t>(directoryLength);
  std::vector<std::uint8_t> &directory = reader.directory;
  if (reader.sized) {
    if (check.fault == HeaderFault::DirectoryPastEnd)
      return PastTheEnd(reader, length, reader.fileSize);
    // NextMember reads the directory a window at a time.
  } else {
    // The directory as it arrives, never more memory than the bytes that came.
    while (directory.size() < length) {
      std::size_t had = directory.size();
      directory.resize(had + std::min(length - had, kStreamStep));
      std::size_t came =
          ReadStream(reader.in, archive, directory.data() + had, directory.size() - had);
      directory.resize(had + came);
      if (came == 0)
        return PastTheEnd(reader, length, kHeaderSize + directory.size());
    }
    reader.streamPosition = kHeaderSize + length;
  }
  RewindDirectory(reader);
  return {};
}

} // namespace

Diagnostic DataPastTheEnd(const ArchiveReader &reader, const ArchiveMember &member) {
  return ErrorAt(reader.archive, "the data of member " + Quoted(member.name) + " (" +
                                     Plural(member.size, "byte", "bytes") + " at offset " +
                                     std::to_string(member.offset) +
                                     ") runs past the end of the file (" +
                                     Plural(reader.fileSize, "byte", "bytes") + ")");
}

Damage OpenArchive(const std::string &archive, ArchiveReader &reader) {
  reader.archive = archive;
  if (archive == "-") {
    // Standard input is read as a stream whatever it is: its position need not be its start.
    if (os::IsTerminal(os::StandardStream::Input))
      throw PackError(archive, "standard input is a terminal; an archive is not read from one");
    reader.in = os::File(os::StandardHandle(os::StandardStream::Input));
    reader.sized = false;
    // A file behind standard input is still the archive: extract must not write over it.
    os::FileInfo info;
    if (os::InspectHandle(reader.in.Get(), info) == 0 && info.kind == os::PathKind::File) {
      reader.id = info.id;
      reader.identified = true;
    }
    return ReadHeaderAndDirectory(reader);
  }
  os::FileInfo info;
  os::File file = OpenInput(archive, info);
  // /dev/stdin or /dev/tty on a terminal would wait for typed bytes: refused as "-" is there.
  if (os::IsTerminalHandle(file.Get()))
    throw PackError(archive, "is a terminal; an archive is not read from one");
  return OpenArchive(archive, std::move(file), info, reader);
}

Damage OpenArchive(const std::string &archive, os::File file, const os::FileInfo &info,
                   ArchiveReader &reader) {
  reader.archive = archive;
  reader.in = std::move(file);
  reader.id = info.id;
  reader.identified = true;
  reader.regularFile = info.kind == os::PathKind::File;
  // A regular file or a block device tells its size; a pipe, a terminal or a socket does not.
  std::int64_t deviceSize = 0;
  reader.sized =
      reader.regularFile || (os::SizeOf(reader.in.Get(), deviceSize) == 0 && deviceSize > 0);
  return ReadHeaderAndDirectory(reader);
}

void RewindDirectory(ArchiveReader &reader) {
  reader.cursor = reader.directory.data();
  reader.remaining = reader.sized ? 0 : reader.directory.size();
  reader.unread = reader.sized ? reader.directoryLength : 0;
  reader.entryOffset = kHeaderSize;
  reader.offset = kHeaderSize + std::uint64_t{reader.directoryLength};
}

namespace {

// A file: moves the entries not yet taken to the front of the window and reads more of the
// directory behind them. A window that one entry fills grows to twice its size, so an entry
// of any length can be taken whole.
void Refill(ArchiveReader &reader) {
  std::vector<std::uint8_t> &window = reader.directory;
  if (reader.remaining > 0)
    std::memmove(window.data(), reader.cursor, reader.remaining);
  std::size_t size = window.empty()                      ? kStreamStep
                     : reader.remaining == window.size() ? 2 * window.size()
                                                         : window.size();
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, reader.remaining + reader.unread));
  if (size > window.size()) {
    try {
      window.resize(size);
    } catch (const std::bad_alloc &) {
      throw PackError(reader.archive, "not enough memory for a directory entry of " +
                                          std::to_string(size) + " bytes or more");
    }
  }
  const std::size_t step = static_cast<std::size_t>(
      std::min<std::uint64_t>(window.size() - reader.remaining, reader.unread));
  std::size_t got = 0;
  if (os::Error error =
          os::ReadAt(reader.in.Get(), window.data() + reader.remaining, step,
                     static_cast<std::int64_t>(reader.entryOffset + reader.remaining), got))
    Fail(reader.archive, "cannot read", error);
  if (got < step)
    throw PackError(reader.archive, "the file became shorter while it was read");
  reader.unread -= step;
  reader.remaining += step;
  reader.cursor = window.data();
}

} // namespace

void ReadToEnd(ArchiveReader &reader) {
  if (reader.sizeKnown)
    return;
  std::uint8_t buffer[kStreamStep];
  while (std::size_t came = ReadStream(reader.in, reader.archive, buffer, sizeof buffer))
    reader.streamPosition += came;
  reader.fileSize = reader.streamPosition;
  reader.sizeKnown = true;
}

bool NextMember(ArchiveReader &reader, ArchiveMember &member, Damage &damage) {
  if (reader.remaining == 0 && reader.unread == 0)
    return false;
  std::optional<DirectoryEntry> entry;
  while (true) {
    if (reader.remaining > 0) {
      std::size_t before = reader.remaining;
      entry = TakeEntry(reader.cursor, reader.remaining);
      if (entry) {
        reader.entryOffset += before - reader.remaining;
        break;
      }
    }
    if (reader.unread == 0) {
      damage = ErrorAt(reader.archive, "the directory entry at offset " +
                                           std::to_string(reader.entryOffset) +
                                           " does not end within the directory");
      return false;
    }
    Refill(reader);
  }
  if (entry->size < 0) {
    damage = ErrorAt(reader.archive, "member " + Quoted(entry->name) + " has a negative size (" +
                                         std::to_string(entry->size) + ")");
    return false;
  }
  member = {entry->name, static_cast<std::uint64_t>(entry->size), reader.offset};
  if (reader.sizeKnown && member.offset + member.size > reader.fileSize) {
    damage = DataPastTheEnd(reader, member);
    return false;
  }
  reader.offset += member.size;
  return true;
}

const std::uint8_t *DataWindow::Bytes(const ArchiveReader &reader, std::uint64_t offset,
                                      std::size_t count, bool ahead) {
  if (offset >= start_ && offset + count <= start_ + length_)
    return bytes_.data() + (offset - start_);
  const std::size_t want = ahead ? bytes_.size() : count;
  start_ = offset;
  length_ = 0;
  if (os::Error error = os::ReadAt(reader.in.Get(), bytes_.data(), want,
                                   static_cast<std::int64_t>(offset), length_))
    Fail(reader.archive, "cannot read", error);
  if (length_ < count)
    throw PackError(reader.archive, "the file became shorter while it was read");
  return bytes_.data();
}

} // namespace kel::pack
