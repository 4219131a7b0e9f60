// Listing an archive. The directory is parsed with kel_unpack's own TakeEntry, so both programs
// find the same entries. The data bounds are checked against the file's size, which tells of a
// cut archive without reading the members; input with no size (a pipe, a terminal) is read to
// its end instead, and what arrived is its size.
#include "pack/list.h"

#include "format/archive_format.h"
#include "format/printable.h"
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

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"'); // built up, not with "\"" + ..., which GCC 12 warns about
  quoted += ShownName(name);
  quoted += '"';
  return quoted;
}

std::string PastTheEnd(std::size_t length, std::uint64_t size) {
  return "the directory of " + Plural(length, "byte", "bytes") +
         " runs past the end of the file (" + Plural(size, "byte", "bytes") + ")";
}

} // namespace

std::string ShownName(std::string_view name) {
  return Printable(name, {.backslash = true, .c1 = true});
}

std::string ListArchive(const std::string &archive, std::string &out) {
  os::FileInfo info;
  os::File in = OpenInput(archive, info);
  // A regular file or a block device tells its size; a pipe, a terminal or a socket does not.
  std::int64_t deviceSize = 0;
  const bool sized =
      info.kind == os::PathKind::File || (os::SizeOf(in.Get(), deviceSize) == 0 && deviceSize > 0);
  std::uint64_t fileSize = sized ? SizeOf(in, archive) : 0;
  if (!sized) {
    if (os::Error error = os::UseBlockingReads(in.Get()))
      Fail(archive, "cannot read", error);
  }

  std::uint8_t header[kHeaderSize];
  std::size_t got = ReadStream(in, archive, header, kHeaderSize);
  if (got < kHeaderSize)
    return "not a VXBG archive: " + Plural(got, "byte is", "bytes are") + " too few for its header";
  if (LittleEndian32(header) != kArchiveMagic)
    return "not a VXBG archive: it does not begin with \"VXBG\"";

  auto directoryLength = static_cast<std::int32_t>(LittleEndian32(header + 4));
  if (directoryLength < 0)
    return "the directory length is negative (" + std::to_string(directoryLength) + ")";
  auto length = static_cast<std::size_t>(directoryLength);
  std::vector<std::uint8_t> directory;
  if (sized) {
    if (fileSize < kHeaderSize || length > fileSize - kHeaderSize)
      return PastTheEnd(length, fileSize);
    try {
      directory.resize(length);
    } catch (const std::bad_alloc &) {
      throw PackError(Shown(archive) + ": not enough memory for a directory of " +
                      std::to_string(length) + " bytes");
    }
    if (ReadStream(in, archive, directory.data(), length) != length)
      throw PackError(Shown(archive) + ": the file became shorter while it was read");
  } else {
    // The directory as it arrives, never more memory than the bytes that came.
    while (directory.size() < length) {
      std::size_t had = directory.size();
      directory.resize(had + std::min(length - had, kStreamStep));
      std::size_t came = ReadStream(in, archive, directory.data() + had, directory.size() - had);
      directory.resize(had + came);
      if (came == 0)
        return PastTheEnd(length, kHeaderSize + directory.size());
    }
    // Then the data, counted, so each member can be checked against what arrived.
    std::uint8_t buffer[kStreamStep];
    fileSize = kHeaderSize + length;
    while (std::size_t came = ReadStream(in, archive, buffer, sizeof buffer))
      fileSize += came;
  }

  const std::uint8_t *cursor = directory.data();
  std::size_t remaining = length;
  std::uint64_t offset = kHeaderSize + length;
  std::uint64_t members = 0;
  while (remaining > 0) {
    auto entryOffset = static_cast<std::uint64_t>(kHeaderSize + length - remaining);
    std::optional<DirectoryEntry> entry = TakeEntry(cursor, remaining);
    if (!entry)
      return "the directory entry at offset " + std::to_string(entryOffset) +
             " does not end within the directory";
    if (entry->size < 0)
      return "member " + Quoted(entry->name) + " has a negative size (" +
             std::to_string(entry->size) + ")";
    auto size = static_cast<std::uint64_t>(entry->size);
    if (offset + size > fileSize)
      return "the data of member " + Quoted(entry->name) + " (" + Plural(size, "byte", "bytes") +
             " at offset " + std::to_string(offset) + ") runs past the end of the file (" +
             Plural(fileSize, "byte", "bytes") + ")";
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%10" PRIu64 " %12" PRIu64 " ", size, offset);
    out += numbers + ShownName(entry->name) + "\n";
    offset += size;
    ++members;
  }
  out += Plural(members, "member", "members") + ", " +
         Plural(offset - kHeaderSize - length, "byte", "bytes") + "\n";
  return {};
}

} // namespace kel::pack
