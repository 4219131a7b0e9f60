// Checking an archive's names: each against kel_unpack's rules on both systems, and all of them
// against one another by where extraction puts them, since "a/b", "a\\b" and "./a//b" are one
// file everywhere and names that differ only in letter case are one file on Windows. The names
// are not held: a first reading of the directory keeps a hash of each distinct destination, and
// only the names whose hashes meet are looked at again in the second, which reports.
#include "pack/check.h"

#include "format/member_path.h"
#include "pack/archive_reader.h"
#include "pack/files.h"
#include "pack/names.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kel::pack {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name with the ASCII letters in lower case, as a Windows file system compares them.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char &c : folded)
    c = Lower(c);
  return folded;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Calls `use` with each part of `name` that extraction keeps: '\' and '/' both separate the parts
// (kel_unpack reads both so), and empty and "." parts go.
template <typename Use> void ForEachPart(std::string_view name, Use use) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".")
      use(part);
    start = end + 1;
  }
}

// Where extraction puts a name: its parts (ForEachPart) joined by '/'. Two names with one
// destination are one file on every system.
std::string Destination(std::string_view name) {
  std::string destination;
  ForEachPart(name, [&destination](std::string_view part) {
    if (!destination.empty())
      destination += '/';
    destination += part;
  });
  return destination;
}

// True for a name that leads to no file: empty, or ending in a separator or a "." part, so it
// names a directory (or none), which extraction cannot create as a file on any system.
bool NamesNoFile(std::string_view name) {
  std::size_t start = name.size();
  while (start > 0 && !IsSeparator(name[start - 1]))
    --start;
  std::string_view part = name.substr(start);
  return part.empty() || part == ".";
}

// FNV-1a of the folded destination, computed from the name without making the destination. The
// lowest bit is left free for the mark of a hash that more than one member has, so a hash costs
// 8 bytes.
std::uint64_t DestinationHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325;
  auto add = [&hash](char c) {
    hash ^= static_cast<unsigned char>(Lower(c));
    hash *= 0x100000001b3;
  };
  bool first = true;
  ForEachPart(name, [&](std::string_view part) {
    if (!first)
      add('/');
    for (char c : part)
      add(c);
    first = false;
  });
  return hash & ~std::uint64_t{1};
}

constexpr std::uint64_t kShared = 1;

// Sorts the hashes and keeps one of each, marked kShared when it came more than once.
void Compact(std::vector<std::uint64_t> &hashes) {
  std::sort(hashes.begin(), hashes.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < hashes.size();) {
    std::uint64_t hash = hashes[i] & ~kShared;
    std::uint64_t mark = hashes[i] & kShared;
    std::size_t end = i + 1;
    for (; end < hashes.size() && (hashes[end] & ~kShared) == hash; ++end)
      mark = kShared;
    hashes[kept++] = hash | mark;
    i = end;
  }
  hashes.resize(kept);
}

// The hashes of the members' destinations, one of each in order, marked kShared where members
// share it. The list is compacted whenever it doubles, so memory follows the distinct names, not
// the members: a million copies of one name cost one entry.
std::vector<std::uint64_t> DestinationHashes(ArchiveReader &reader) {
  std::vector<std::uint64_t> hashes;
  std::size_t compacted = 0;
  ArchiveMember member;
  Damage damage; // found again by the second reading
  while (NextMember(reader, member, damage)) {
    if (NamesNoFile(member.name))
      continue;
    hashes.push_back(DestinationHash(member.name));
    if (hashes.size() >= 2 * compacted + 4096) {
      Compact(hashes);
      compacted = hashes.size();
    }
  }
  Compact(hashes);
  hashes.shrink_to_fit();
  RewindDirectory(reader);
  return hashes;
}

bool IsShared(const std::vector<std::uint64_t> &hashes, std::uint64_t hash) {
  auto found = std::lower_bound(hashes.begin(), hashes.end(), hash);
  return found != hashes.end() && (*found & ~kShared) == hash && (*found & kShared) != 0;
}

void WriteLine(std::FILE *out, const std::string &text) {
  WriteText(out, text + "\n");
}

} // namespace

bool CheckArchive(const std::string &archive, std::FILE *out) {
  ArchiveReader reader;
  Damage damage = OpenArchive(archive, reader);
  if (!damage)
    ReadToEnd(reader);
  std::vector<std::uint64_t> hashes;
  if (!damage)
    hashes = DestinationHashes(reader);
  // For each hash that members share: the destinations met so far (folded), each with the first
  // name that led there. Only names that may meet another are held, each once.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, std::string>>> seen;
  bool clean = true;
  ArchiveMember member;
  while (!damage && NextMember(reader, member, damage)) {
    std::vector<std::string> findings;
    if (!MemberPath(member.name, PathRules::Posix))
      findings.push_back("kel_unpack refuses this name");
    else if (NamesNoFile(member.name))
      findings.push_back("names no file; it cannot be extracted");
    else if (!MemberPath(member.name, PathRules::Windows))
      findings.push_back("refused on Windows");
    const std::uint64_t hash = NamesNoFile(member.name) ? 0 : DestinationHash(member.name);
    if (!NamesNoFile(member.name) && IsShared(hashes, hash)) {
      std::vector<std::pair<std::string, std::string>> &names = seen[hash];
      std::string destination = Destination(member.name);
      std::string folded = Folded(destination);
      auto first = std::find_if(names.begin(), names.end(),
                                [&](const auto &name) { return name.first == folded; });
      if (first == names.end())
        names.emplace_back(std::move(folded), std::string(member.name));
      else if (first->second == member.name)
        findings.push_back("stored twice");
      else if (Destination(first->second) == destination)
        findings.push_back("is extracted to the same file as " + Quoted(first->second));
      else
        findings.push_back("differs only in letter case from " + Quoted(first->second));
    }
    for (const std::string &finding : findings)
      WriteLine(out, PackError(archive, Quoted(member.name) + ": " + finding).Text());
    clean = clean && findings.empty();
  }
  if (damage) {
    WriteLine(out, damage->Text());
    clean = false;
  }
  return clean;
}

} // namespace kel::pack
