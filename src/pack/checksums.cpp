// Checksums of members. The directory is read twice: first to choose, of the members that extract
// writes to one file, the one that file ends with (a name stored twice, "./x" after "x"), then
// to hash the data of the members chosen, in the order it lies in the archive, which a stream
// can give once. Memory grows with the distinct paths, never with the data.
#include "pack/checksums.h"

#include "format/member_path.h"
#include "os/files.h"
#include "os/hash.h"
#include "pack/files.h"
#include "pack/names.h"
#include "pack/portable.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace kel::pack {

namespace {

// The most bytes of data read at once.
constexpr std::size_t kHashStep = std::size_t{1} << 20;

// Where extract puts a member of path `path` (as MemberPath gives it) beneath its directory: the
// parts, '/' between them, without empty and "." parts.
std::string Destination(std::string_view path) {
  std::string destination;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !os::IsPathSeparator(path[end]))
      ++end;
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!destination.empty())
        destination += '/';
      destination += part;
    }
    start = end + 1;
  }
  return destination;
}

// True for a path that leads to no file: empty, or ending in a separator or a "." part.
bool NamesNoFile(std::string_view path) {
  std::size_t start = path.size();
  while (start > 0 && !os::IsPathSeparator(path[start - 1]))
    --start;
  const std::string_view part = path.substr(start);
  return part.empty() || part == ".";
}

// The file a destination is on this system: the destination itself, or where the Windows path
// rules hold (letter case ignored), the destination in upper case.
std::string FileKey(const std::string &destination) {
  return kHostPathRules == PathRules::Windows ? Folded(destination) : destination;
}

std::string HexDigits(const os::Sha256Digest &digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

// What the first reading found of the member at one index.
struct Choice {
  std::size_t index;
  std::string path; // as MemberPath gives it: the later copy wins only under the same path
};

} // namespace

std::string ChecksumLine(std::string_view hexDigest, std::string_view path) {
  const bool escaped = path.find_first_of("\\\n\r") != std::string_view::npos;
  std::string line;
  if (escaped)
    line += '\\';
  line += hexDigest;
  line += "  ";
  for (char c : path) {
    if (!escaped)
      line += c;
    else if (c == '\\')
      line += "\\\\";
    else if (c == '\n')
      line += "\\n";
    else if (c == '\r')
      line += "\\r";
    else
      line += c;
  }
  line += '\n';
  return line;
}

Damage ListChecksums(const std::string &archive, std::FILE *out, const os::NameCharset &charset,
                     Selection &selection, Diagnostics &diagnostics) {
  ArchiveReader reader;
  if (Damage damage = OpenArchive(archive, reader))
    return damage;

  // The first reading: the members chosen, by index, and how many precede any damage.
  std::vector<bool> chosen;
  std::unordered_map<std::string, Choice> files;
  ArchiveMember member;
  Damage damage;
  std::string local;
  std::size_t index = 0;
  for (; NextMember(reader, member, damage); ++index) {
    chosen.push_back(false);
    const bool named = charset.ToSystem(member.name, local);
    const std::string_view name = named ? std::string_view(local) : member.name;
    if (!selection.Selects(name))
      continue;
    std::string cause;
    std::optional<std::string> path;
    if (!named)
      cause = "not a valid name in " + charset.Name();
    else if (path = MemberPath(name); !path)
      cause = "unsafe name";
    else if (NamesNoFile(*path))
      cause = "names no file";
    if (!cause.empty()) {
      diagnostics.Error(archive, ShownName(name) + ": " + cause + "; extract would not write it");
      continue;
    }
    auto [at, added] = files.try_emplace(FileKey(Destination(*path)), Choice{index, *path});
    if (!added) {
      if (at->second.path != *path)
        continue; // another name of the same file: extract refuses it, the first stays
      chosen[at->second.index] = false;
      at->second.index = index;
    }
    chosen[index] = true;
  }
  files.clear();
  const std::size_t sound = index;

  // The second reading: the data of the members chosen, in the order it lies.
  RewindDirectory(reader);
  os::Sha256 hash;
  DataWindow window(reader.sized ? kHashStep : 0);
  std::vector<std::uint8_t> stream(reader.sized ? 0 : kHashStep);
  os::Sha256Digest digest{};
  Damage streamDamage;
  for (std::size_t i = 0; i < sound && NextMember(reader, member, streamDamage); ++i) {
    if (!chosen[i] && reader.sized)
      continue;
    if (chosen[i] && !hash.Begin())
      throw PackError("cannot compute SHA-256: the system's library failed");
    std::uint64_t left = member.size;
    std::uint64_t offset = member.offset;
    while (left > 0) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(left, kHashStep));
      const std::uint8_t *bytes = nullptr;
      if (reader.sized) {
        bytes = window.Bytes(reader, offset, step);
      } else {
        const std::size_t got = ReadStream(reader.in, archive, stream.data(), step);
        reader.streamPosition += got;
        if (got < step) {
          // A stream that ended within the member: what came is all there is.
          ReadToEnd(reader);
          return DataPastTheEnd(reader, member);
        }
        bytes = stream.data();
      }
      if (chosen[i] && !hash.Add(bytes, step))
        throw PackError("cannot compute SHA-256: the system's library failed");
      left -= step;
      offset += step;
    }
    if (!chosen[i])
      continue;
    if (!hash.End(digest))
      throw PackError("cannot compute SHA-256: the system's library failed");
    // The file a member's path reaches is named as this system names it.
    std::optional<std::string> path = MemberPath(SystemName(charset, member.name, local));
    const std::string line = ChecksumLine(HexDigits(digest), Destination(*path));
    if (WriteText(out, line) != line.size())
      return {}; // the caller tells of the failed output
  }
  return damage;
}

} // namespace kel::pack
