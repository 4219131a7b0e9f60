// Listing an archive. The directory is parsed with kel_unpack's own TakeEntry, so both programs
// find the same entries; the data bounds are checked against the file's size, which tells of a
// cut archive without reading the members.
#include "pack/list.h"

#include "format/archive_format.h"
#include "pack/files.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

namespace kel::pack {

namespace {

std::string Plural(std::uint64_t count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Quoted(std::string_view name) {
  std::string quoted(1, '"'); // built up, not with "\"" + ..., which GCC 12 warns about
  quoted += Printable(name);
  quoted += '"';
  return quoted;
}

} // namespace

std::string Printable(std::string_view name) {
  std::string shown;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ListArchive(const std::string &archive, std::string &out) {
  os::File in = OpenInput(archive);
  const std::uint64_t fileSize = SizeOf(in, archive);

  std::uint8_t header[kHeaderSize];
  std::size_t got = ReadInput(in, archive, header, kHeaderSize);
  if (got < kHeaderSize)
    return "not a VXBG archive: " + Plural(got, "byte is", "bytes are") + " too few for its header";
  if (LittleEndian32(header) != kArchiveMagic)
    return "not a VXBG archive: it does not begin with \"VXBG\"";

  auto directoryLength = static_cast<std::int32_t>(LittleEndian32(header + 4));
  if (directoryLength < 0)
    return "the directory length is negative (" + std::to_string(directoryLength) + ")";
  auto length = static_cast<std::size_t>(directoryLength);
  if (length > fileSize - kHeaderSize)
    return "the directory of " + Plural(length, "byte", "bytes") +
           " runs past the end of the file (" + Plural(fileSize, "byte", "bytes") + ")";
  std::unique_ptr<std::uint8_t[]> directory(new (std::nothrow) std::uint8_t[length]);
  if (!directory)
    throw PackError(archive + ": not enough memory for a directory of " + std::to_string(length) +
                    " bytes");
  if (ReadInput(in, archive, directory.get(), length) != length)
    throw PackError(archive + ": the file became shorter while it was read");

  const std::uint8_t *cursor = directory.get();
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
    out += numbers + Printable(entry->name) + "\n";
    offset += size;
    ++members;
  }
  out += Plural(members, "member", "members") + ", " +
         Plural(offset - kHeaderSize - length, "byte", "bytes") + "\n";
  return {};
}

} // namespace kel::pack
