// Reading and listing an archive. The directory is parsed with kel_unpack's own TakeEntry, so both
// programs find the same entries, and list, extract and check share this reader, so they find the
// same damage and say it in the same words.
#include "pack/list.h"

#include "format/archive_format.h"
#include "format/masks.h"
#include "format/printable.h"
#include "os/process.h"
#include "pack/files.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace kel::pack {

namespace {

// The most a stream's directory grows by in one step, so that memory follows what arrived.
constexpr std::size_t kStreamStep = std::size_t{1} << 16;

std::string Plural(std::uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string PastTheEnd(std::size_t length, std::uint64_t size) {
  return "the directory of " + Plural(length, "byte", "bytes") +
         " runs past the end of the file (" + Plural(size, "byte", "bytes") + ")";
}

} // namespace

std::string ShownName(std::string_view name) {
  return Printable(name, {.backslash = true, .c1 = true});
}

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"'); // built up, not with "\"" + ..., which GCC 12 warns about
  quoted += ShownName(name);
  quoted += '"';
  return quoted;
}

std::string DataPastTheEnd(const ArchiveMember &member, std::uint64_t fileSize) {
  return "the data of member " + Quoted(member.name) + " (" + Plural(member.size, "byte", "bytes") +
         " at offset " + std::to_string(member.offset) + ") runs past the end of the file (" +
         Plural(fileSize, "byte", "bytes") + ")";
}

std::string OpenArchive(const std::string &archive, ArchiveReader &reader) {
  reader.archive = archive;
  if (archive == "-") {
    // Standard input is read as a stream whatever it is: its position need not be its start.
    reader.in = os::File(os::StandardHandle(os::StandardStream::Input));
    reader.sized = false;
  } else {
    os::FileInfo info;
    reader.in = OpenInput(archive, info);
    reader.id = info.id;
    // A regular file or a block device tells its size; a pipe, a terminal or a socket does not.
    std::int64_t deviceSize = 0;
    reader.sized = info.kind == os::PathKind::File ||
                   (os::SizeOf(reader.in.Get(), deviceSize) == 0 && deviceSize > 0);
  }
  reader.sizeKnown = reader.sized;
  reader.fileSize = reader.sized ? SizeOf(reader.in, archive) : 0;
  if (!reader.sized) {
    if (os::Error error = os::UseBlockingReads(reader.in.Get()))
      Fail(archive, "cannot read", error);
  }

  std::uint8_t header[kHeaderSize];
  std::size_t got = ReadStream(reader.in, archive, header, kHeaderSize);
  reader.streamPosition = got;
  if (got < kHeaderSize)
    return "not a VXBG archive: " + Plural(got, "byte is", "bytes are") + " too few for its header";
  if (LittleEndian32(header) != kArchiveMagic)
    return "not a VXBG archive: it does not begin with \"VXBG\"";

  auto directoryLength = static_cast<std::int32_t>(LittleEndian32(header + 4));
  if (directoryLength < 0)
    return "the directory length is negative (" + std::to_string(directoryLength) + ")";
  auto length = static_cast<std::size_t>(directoryLength);
  std::vector<std::uint8_t> &directory = reader.directory;
  if (reader.sized) {
    if (reader.fileSize < kHeaderSize || length > reader.fileSize - kHeaderSize)
      return PastTheEnd(length, reader.fileSize);
    try {
      directory.resize(length);
    } catch (const std::bad_alloc &) {
      throw PackError(Shown(archive) + ": not enough memory for a directory of " +
                      std::to_string(length) + " bytes");
    }
    if (ReadStream(reader.in, archive, directory.data(), length) != length)
      throw PackError(Shown(archive) + ": the file became shorter while it was read");
  } else {
    // The directory as it arrives, never more memory than the bytes that came.
    while (directory.size() < length) {
      std::size_t had = directory.size();
      directory.resize(had + std::min(length - had, kStreamStep));
      std::size_t came =
          ReadStream(reader.in, archive, directory.data() + had, directory.size() - had);
      directory.resize(had + came);
      if (came == 0)
        return PastTheEnd(length, kHeaderSize + directory.size());
    }
    reader.streamPosition = kHeaderSize + length;
  }
  reader.cursor = directory.data();
  reader.remaining = length;
  reader.offset = kHeaderSize + length;
  return {};
}

void ReadToEnd(ArchiveReader &reader) {
  if (reader.sizeKnown)
    return;
  std::uint8_t buffer[kStreamStep];
  while (std::size_t came = ReadStream(reader.in, reader.archive, buffer, sizeof buffer))
    reader.streamPosition += came;
  reader.fileSize = reader.streamPosition;
  reader.sizeKnown = true;
}

bool NextMember(ArchiveReader &reader, ArchiveMember &member, std::string &damage) {
  if (reader.remaining == 0)
    return false;
  auto entryOffset =
      static_cast<std::uint64_t>(kHeaderSize + reader.directory.size() - reader.remaining);
  std::optional<DirectoryEntry> entry = TakeEntry(reader.cursor, reader.remaining);
  if (!entry) {
    damage = "the directory entry at offset " + std::to_string(entryOffset) +
             " does not end within the directory";
    return false;
  }
  if (entry->size < 0) {
    damage = "member " + Quoted(entry->name) + " has a negative size (" +
             std::to_string(entry->size) + ")";
    return false;
  }
  member = {entry->name, static_cast<std::uint64_t>(entry->size), reader.offset};
  if (reader.sizeKnown && member.offset + member.size > reader.fileSize) {
    damage = DataPastTheEnd(member, reader.fileSize);
    return false;
  }
  reader.offset += member.size;
  return true;
}

std::string ListArchive(const std::string &archive, std::string &out,
                        const std::vector<std::string> &masks, std::vector<bool> *matched) {
  ArchiveReader reader;
  if (std::string damage = OpenArchive(archive, reader); !damage.empty())
    return damage;
  // Each member is checked against what arrived, so a stream is counted to its end first.
  ReadToEnd(reader);
  ArchiveMember member;
  std::string damage;
  std::uint64_t members = 0;
  std::uint64_t total = 0;
  while (NextMember(reader, member, damage)) {
    if (!masks.empty()) {
      bool selected = false;
      for (std::size_t i = 0; i < masks.size(); ++i)
        if (MatchMask(member.name, masks[i])) {
          selected = true;
          if (matched)
            (*matched)[i] = true;
        }
      if (!selected)
        continue;
    }
    ++members;
    total += member.size;
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%10" PRIu64 " %12" PRIu64 " ", member.size,
                  member.offset);
    out += numbers + ShownName(member.name) + "\n";
  }
  if (!damage.empty())
    return damage;
  out += Plural(members, "member", "members") + ", " + Plural(total, "byte", "bytes") + "\n";
  return {};
}

} // namespace kel::pack
