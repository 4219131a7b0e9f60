// The one reader of an archive, for list, extract, check, update and delete: the header, the
// directory, then the members in order, checked as kel_unpack checks them and also against the
// end of the file.
#pragma once

#include "os/files.h"
#include "pack/diagnostics.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

// An archive being read. A regular file or a device has a size, which tells of a cut archive
// without reading the members; its directory is read a window at a time, so that memory does not
// grow with the number of members. Input with no size (a pipe, a terminal) is a stream, read once
// from start to end: its whole directory as it arrives (the data follows it), then its data.
struct ArchiveReader {
  std::string archive; // the path as given
  os::File in;
  os::FileId id;            // of what was opened, when `identified`
  bool identified = false;  // a named archive, or a regular file as standard input
  bool regularFile = false; // a named archive that is a regular file
  bool sized = false;
  bool sizeKnown = false;           // sized, or a stream read to its end
  std::uint64_t fileSize = 0;       // once sizeKnown
  std::uint64_t streamPosition = 0; // a stream: the bytes read from it so far
  std::uint32_t directoryLength = 0;
  // The entries not yet taken: a file's window (refilled as it empties), a stream's whole
  // directory.
  std::vector<std::uint8_t> directory;
  const std::uint8_t *cursor = nullptr; // the next entry, within `directory`
  std::size_t remaining = 0;            // bytes from the cursor to the end of the window
  std::uint64_t unread = 0;             // a file: bytes of its directory not yet in the window
  std::uint64_t entryOffset = 0;        // where the next entry lies in the archive
  std::uint64_t offset = 0;             // where the next member's data begins
};

struct ArchiveMember {
  std::string_view name; // within the reader's window: valid until the next NextMember
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// What is wrong with an archive, with the archive as its path; nothing for a sound one.
using Damage = std::optional<Diagnostic>;

// Opens `archive` and reads its header and directory. Returns the damage found. Raises PackError
// when the file cannot be opened or read.
Damage OpenArchive(const std::string &archive, ArchiveReader &reader);

// The same for a named archive already open as `file` (the one an edit has locked), which
// `info` describes and the reader then owns.
Damage OpenArchive(const std::string &archive, os::File file, const os::FileInfo &info,
                   ArchiveReader &reader);

// The next member, or false at the end of the directory or at damage, which is then in `damage`.
// A member's data is checked to lie within the file once its size is known; for a stream that is
// not yet read to its end, the reader of the data tells a cut member with DataPastTheEnd.
bool NextMember(ArchiveReader &reader, ArchiveMember &member, Damage &damage);

// A stream: reads and counts what is left of it, so that its size is known.
void ReadToEnd(ArchiveReader &reader);

// Goes back to the first member, so that the members can be read again (a stream's directory is
// held whole, so this needs no more of the stream).
void RewindDirectory(ArchiveReader &reader);

// The damage of a member whose data runs past the end of the archive (of reader.fileSize bytes).
Diagnostic DataPastTheEnd(const ArchiveReader &reader, const ArchiveMember &member);

// The member data of an archive with a size, read through a window of its own: bytes that lie in
// the window cost no read, and a read fills the window from the bytes asked for on, so members
// taken in the order they lie cost one read a window, however small they are.
class DataWindow {
public:
  explicit DataWindow(std::size_t capacity) : bytes_(capacity) {}
  std::size_t Capacity() const { return bytes_.size(); }
  // The `count` bytes (at most Capacity()) at `offset` of the reader's archive. `ahead`: a read
  // fills the window (the next bytes are wanted soon); otherwise it takes `count` bytes only.
  // Valid until the next call. Raises PackError when the archive cannot be read or has become
  // shorter.
  const std::uint8_t *Bytes(const ArchiveReader &reader, std::uint64_t offset, std::size_t count,
                            bool ahead = true);

private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
};

} // namespace kel::pack
