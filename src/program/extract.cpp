// Header, directory walk and member copy of one archive.
#include "program/extract.h"

#include "format/masks.h"
#include "format/member_path.h"
#include "format/printable.h"
#include "program/messages.h"
#include "program/runtime/console.h"
#include "program/runtime/errors.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace kel {

namespace {

void PassOver(FileStream &ArchiveStream, std::int64_t size) {
  ArchiveStream.Skip(size);
}

// One selected member: its line, then its file. The name and padding are shown before the copy
// starts; a failure of the copy reports on the same line.
void ExtractMember(FileStream &ArchiveStream, const std::string &name, std::int32_t size) {
  // The padding counts what is shown, escapes included on a terminal.
  const std::string shown = Shown(name, OnTerminal(console::IsInteractive()));
  console::Write(shown);
  std::int64_t width = kNameColumn - static_cast<std::int64_t>(shown.size());
  console::WriteChar(' ', static_cast<int>(std::max<std::int64_t>(width, 0)));
  console::Flush();

  // An unsafe name, a path that leads through a symbolic link, or one that leads to the file an
  // earlier member of another name was written to, is refused: nothing is written.
  std::optional<std::string> path = MemberPath(name);
  std::optional<FileStream> MemberStream =
      path ? FileStream::CreateMember(*path) : std::optional<FileStream>();
  if (!MemberStream) {
    PassOver(ArchiveStream, size);
    console::WriteLine(MessageTable[MsgSizeMismatch]);
    return;
  }
  if (size != 0)
    MemberStream->CopyFrom(ArchiveStream, size);
  // The file is one this run created or emptied, so the bytes the copy wrote are its size.
  bool whole = MemberStream->Position() == size;
  console::WriteLine(MessageTable[whole ? MsgExtractedOk : MsgSizeMismatch]);
}

// Walks the directory block; false when an entry does not fit in what remains of it, or carries a
// negative size.
bool WalkDirectory(FileStream &ArchiveStream, const std::vector<std::string> &MaskList,
                   const std::uint8_t *cursor, std::size_t remaining) {
  while (remaining > 0) {
    std::optional<DirectoryEntry> entry = TakeEntry(cursor, remaining);
    if (!entry || entry->size < 0)
      return false;
    std::string name(entry->name);
    if (MatchAnyMask(name, MaskList))
      ExtractMember(ArchiveStream, name, entry->size);
    else
      PassOver(ArchiveStream, entry->size);
  }
  return true;
}

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t length) {
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[length]);
  if (!block)
    RaiseOutOfMemory();
  return block;
}

// Reads the directory block; false when the archive ends first. A file's length is known to fit
// in the file, so its block is had whole. A stream's block grows with the bytes that arrive, so a
// length the stream does not hold costs no more memory than what came.
bool ReadDirectory(FileStream &ArchiveStream, std::size_t length,
                   std::unique_ptr<std::uint8_t[]> &directory) {
  if (ArchiveStream.Positioned()) {
    directory = Allocate(length);
    return ArchiveStream.Read(directory.get(), length) == length;
  }
  std::size_t have = 0, capacity = 0;
  while (have < length) {
    if (have == capacity) {
      capacity = std::min(length, std::max(2 * capacity, kCopyStep));
      std::unique_ptr<std::uint8_t[]> grown = Allocate(capacity);
      if (have > 0)
        std::memcpy(grown.get(), directory.get(), have);
      directory = std::move(grown);
    }
    std::size_t got = ArchiveStream.Read(directory.get() + have, capacity - have);
    if (got == 0)
      return false;
    have += got;
  }
  return true;
}

} // namespace

void ExtractArchive(FileStream &ArchiveStream, const std::vector<std::string> &MaskList) {
  std::uint8_t header[kHeaderSize];
  const std::size_t got = ArchiveStream.Read(header, kHeaderSize);
  const HeaderCheck check = CheckHeader(
      header, got,
      ArchiveStream.Positioned() ? std::optional(static_cast<std::uint64_t>(ArchiveStream.Size()))
                                 : std::nullopt);
  if (check.fault == HeaderFault::TooShort || check.fault == HeaderFault::NoMagic) {
    console::WriteLine(MessageTable[MsgBadHeader]);
    return;
  }
  // A length of 0 is an archive without members. A length beyond the file is refused before
  // anything is allocated for it.
  if (check.directoryLength == 0)
    return;
  if (check.fault != HeaderFault::None) {
    console::WriteLine(MessageTable[MsgBadDirectory]);
    return;
  }
  auto length = static_cast<std::size_t>(check.directoryLength);
  std::unique_ptr<std::uint8_t[]> directory;
  if (!ReadDirectory(ArchiveStream, length, directory) ||
      !WalkDirectory(ArchiveStream, MaskList, directory.get(), length))
    console::WriteLine(MessageTable[MsgBadDirectory]);
}

} // namespace kel
