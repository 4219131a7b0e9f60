// Header, directory walk and member copy of one archive.
#include "program/extract.h"

#include "data/messages.h"
#include "program/masks.h"
#include "program/member_path.h"
#include "runtime/console.h"
#include "runtime/errors.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace kel {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kSizeField = 4;

std::uint32_t LittleEndian32(const std::uint8_t *bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void PassOver(FileStream &ArchiveStream, std::int64_t size) {
  ArchiveStream.Seek(ArchiveStream.Position() + size);
}

// One selected member: its line, then its file. The name and padding are shown before the copy
// starts; a failure of the copy reports on the same line.
void ExtractMember(FileStream &ArchiveStream, const std::string &name, std::int32_t size) {
  console::Write(name);
  std::int64_t width = kNameColumn - static_cast<std::int64_t>(name.size());
  console::WriteChar(' ', static_cast<int>(std::max<std::int64_t>(width, 0)));
  console::Flush();

  std::optional<std::string> path = MemberPath(name);
  if (!path) {
    PassOver(ArchiveStream, size);
    console::WriteLine(MessageTable[MsgSizeMismatch]);
    return;
  }
  FileStream MemberStream = FileStream::Create(*path);
  if (size != 0)
    MemberStream.CopyFrom(ArchiveStream, size);
  bool whole = MemberStream.Size() == size;
  console::WriteLine(MessageTable[whole ? MsgExtractedOk : MsgSizeMismatch]);
}

// Walks the directory block; false when an entry does not fit in what remains of it, or carries a
// negative size.
bool WalkDirectory(FileStream &ArchiveStream, const std::vector<std::string> &MaskList,
                   const std::uint8_t *cursor, std::size_t remaining) {
  while (remaining > 0) {
    const auto *nul = static_cast<const std::uint8_t *>(std::memchr(cursor, 0, remaining));
    if (!nul)
      return false;
    std::size_t nameLength = static_cast<std::size_t>(nul - cursor);
    if (remaining - nameLength - 1 < kSizeField)
      return false;
    std::string name(reinterpret_cast<const char *>(cursor), nameLength);
    auto size = static_cast<std::int32_t>(LittleEndian32(nul + 1));
    cursor += nameLength + 1 + kSizeField;
    remaining -= nameLength + 1 + kSizeField;
    if (size < 0)
      return false;
    if (MatchAnyMask(name, MaskList))
      ExtractMember(ArchiveStream, name, size);
    else
      PassOver(ArchiveStream, size);
  }
  return true;
}

} // namespace

void ExtractArchive(FileStream &ArchiveStream, const std::vector<std::string> &MaskList) {
  std::uint8_t header[kHeaderSize];
  if (ArchiveStream.Read(header, kHeaderSize) < kHeaderSize ||
      LittleEndian32(header) != kArchiveMagic) {
    console::WriteLine(MessageTable[MsgBadHeader]);
    return;
  }
  // A length of 0 is an archive without members. A length beyond the file is refused before
  // anything is allocated for it.
  auto directoryLength = static_cast<std::int32_t>(LittleEndian32(header + 4));
  if (directoryLength == 0)
    return;
  if (directoryLength < 0 ||
      directoryLength > ArchiveStream.Size() - static_cast<std::int64_t>(kHeaderSize)) {
    console::WriteLine(MessageTable[MsgBadDirectory]);
    return;
  }
  auto length = static_cast<std::size_t>(directoryLength);
  std::unique_ptr<std::uint8_t[]> directory(new (std::nothrow) std::uint8_t[length]);
  if (!directory)
    RaiseOutOfMemory();
  if (ArchiveStream.Read(directory.get(), length) < length ||
      !WalkDirectory(ArchiveStream, MaskList, directory.get(), length))
    console::WriteLine(MessageTable[MsgBadDirectory]);
}

} // namespace kel
