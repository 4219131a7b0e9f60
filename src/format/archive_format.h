// The VXBG archive format, shared by the reader and the writer: "VXBG", a signed 32-bit directory
// length, the directory (entries of a NUL-terminated name and a signed 32-bit size, filling it
// exactly, nothing between them), then the members' bytes back to back. All numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

inline constexpr std::uint32_t kArchiveMagic = 0x47425856; // "VXBG" read as one 32-bit value
inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kEntrySizeField = 4;

inline std::uint32_t LittleEndian32(const std::uint8_t *bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void PutLittleEndian32(std::string &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>(value >> (8 * i));
}

// The bytes one entry takes in the directory: the name, its NUL and the size field.
inline std::size_t EntryLength(std::string_view name) {
  return name.size() + 1 + kEntrySizeField;
}

// Appends the header of an archive whose directory takes `directoryLength` bytes.
inline void PutHeader(std::string &out, std::uint32_t directoryLength) {
  PutLittleEndian32(out, kArchiveMagic);
  PutLittleEndian32(out, directoryLength);
}

// Appends one directory entry.
inline void PutEntry(std::string &out, std::string_view name, std::uint32_t size) {
  out += name;
  out += '\0';
  PutLittleEndian32(out, size);
}

// True when `bytes` begin with the archive's magic, "VXBG".
inline bool BeginsWithMagic(const std::uint8_t *bytes, std::size_t count) {
  return count >= 4 && LittleEndian32(bytes) == kArchiveMagic;
}

// What the header of an archive says before any of its directory is read: its fault, if it has
// one, and the directory length it gives (valid once the magic is there). The checks run in this
// order, and the first that fails is the fault.
enum class HeaderFault {
  None,
  TooShort,          // fewer than kHeaderSize bytes: the file ended inside the header
  NoMagic,           // it does not begin with "VXBG"
  NegativeDirectory, // the directory length is below 0
  DirectoryPastEnd,  // the directory runs past the end of a file of known size
};
struct HeaderCheck {
  HeaderFault fault;
  std::int32_t directoryLength;
};

// Checks the `got` bytes (kHeaderSize at the most) that the reading of a header brought from the
// start of a file; `fileSize` is the file's size where it is known (not for a pipe).
inline HeaderCheck CheckHeader(const std::uint8_t *header, std::size_t got,
                               std::optional<std::uint64_t> fileSize) {
  if (got < kHeaderSize)
    return {HeaderFault::TooShort, 0};
  if (!BeginsWithMagic(header, got))
    return {HeaderFault::NoMagic, 0};
  const auto length = static_cast<std::int32_t>(LittleEndian32(header + 4));
  if (length < 0)
    return {HeaderFault::NegativeDirectory, length};
  if (fileSize &&
      (*fileSize < kHeaderSize || static_cast<std::uint64_t>(length) > *fileSize - kHeaderSize))
    return {HeaderFault::DirectoryPastEnd, length};
  return {HeaderFault::None, length};
}

struct DirectoryEntry {
  std::string_view name; // points into the directory block
  std::int32_t size;     // may be negative in a damaged archive
};

// Takes the entry at `cursor` and moves past it, or gives nothing (and moves nowhere) when the
// entry does not lie wholly within the `remaining` bytes: its NUL and the 4 bytes of its size.
inline std::optional<DirectoryEntry> TakeEntry(const std::uint8_t *&cursor,
                                               std::size_t &remaining) {
  const auto *nul = static_cast<const std::uint8_t *>(std::memchr(cursor, 0, remaining));
  if (!nul)
    return std::nullopt;
  auto nameLength = static_cast<std::size_t>(nul - cursor);
  if (remaining - nameLength - 1 < kEntrySizeField)
    return std::nullopt;
  DirectoryEntry entry{std::string_view(reinterpret_cast<const char *>(cursor), nameLength),
                       static_cast<std::int32_t>(LittleEndian32(nul + 1))};
  cursor += nameLength + 1 + kEntrySizeField;
  remaining -= nameLength + 1 + kEntrySizeField;
  return entry;
}

} // namespace kel
