// Checking an archive's names: each against kel_unpack's rules on both systems, and all of them
// against one another by where extraction puts them, since "a/b", "a\\b" and "./a//b" are one
// file everywhere, names that differ only in letter case are one file on Windows, and a file "a"
// leaves no place for the directory that "a/b" needs. The names are not held: a first reading of
// the directory keeps a hash of each distinct destination and of each directory on the way to
// one, and only the names whose hashes meet are looked at again in the second, which reports.
// What matters only on another system (Windows' rules, letter case, length) is a warning unless
// --portable is given; the result does not depend on the system check runs on.
#include "pack/check.h"

#include "format/member_path.h"
#include "os/charset.h"
#include "pack/archive_reader.h"
#include "pack/files.h"
#include "pack/names.h"
#include "pack/portable.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kel::pack {

namespace {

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

// The lowest bit of a hash is left free for the mark of a hash that more than one member has, so
// a hash costs 8 bytes.
constexpr std::uint64_t kShared = 1;

// FNV-1a of the destination of `folded` (a name as Folded gives it), computed from the name
// without making the destination. `directory` is called with the hash of each directory on the
// way: the destination of the first part, then of the first two, up to all but the last.
template <typename Directory>
std::uint64_t DestinationHash(std::string_view folded, Directory directory) {
  std::uint64_t hash = 0xcbf29ce484222325;
  auto add = [&hash](char c) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3;
  };
  bool first = true;
  ForEachPart(folded, [&](std::string_view part) {
    if (!first) {
      directory(hash & ~kShared);
      add('/');
    }
    for (char c : part)
      add(c);
    first = false;
  });
  return hash & ~kShared;
}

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

// Compacts `hashes` when it has doubled since the last time, so that memory follows the distinct
// values, not the members: a million copies of one name cost one entry.
void Add(std::vector<std::uint64_t> &hashes, std::uint64_t hash, std::size_t &compacted) {
  hashes.push_back(hash);
  if (hashes.size() >= 2 * compacted + 4096) {
    Compact(hashes);
    compacted = hashes.size();
  }
}

struct DestinationHashes {
  std::vector<std::uint64_t> files;       // marked kShared where members share it
  std::vector<std::uint64_t> directories; // of the directories members need
};

// The hashes of the members' destinations and of the directories they need, each sorted, one of
// each.
// The name a member is checked under: as this system calls it, with a `charset`; as stored
// without one, or where its bytes are not valid in it.
std::string_view CheckedName(const ArchiveMember &member, const os::NameCharset *charset,
                             std::string &local) {
  return charset ? SystemName(*charset, member.name, local) : member.name;
}

DestinationHashes ReadDestinationHashes(ArchiveReader &reader, const os::NameCharset *charset) {
  DestinationHashes hashes;
  std::size_t filesCompacted = 0;
  std::size_t directoriesCompacted = 0;
  ArchiveMember member;
  Damage damage; // found again by the second reading
  std::string local;
  while (NextMember(reader, member, damage)) {
    const std::string_view name = CheckedName(member, charset, local);
    if (NamesNoFile(name))
      continue;
    std::uint64_t hash = DestinationHash(Folded(name), [&](std::uint64_t directory) {
      Add(hashes.directories, directory, directoriesCompacted);
    });
    Add(hashes.files, hash, filesCompacted);
  }
  for (std::vector<std::uint64_t> *list : {&hashes.files, &hashes.directories}) {
    Compact(*list);
    list->shrink_to_fit();
  }
  RewindDirectory(reader);
  return hashes;
}

// The entry of `hash` in the compacted `hashes`, or nullptr.
const std::uint64_t *Find(const std::vector<std::uint64_t> &hashes, std::uint64_t hash) {
  auto found = std::lower_bound(hashes.begin(), hashes.end(), hash);
  return found != hashes.end() && (*found & ~kShared) == hash ? &*found : nullptr;
}

bool IsShared(const std::vector<std::uint64_t> &hashes, std::uint64_t hash) {
  const std::uint64_t *found = Find(hashes, hash);
  return found && (*found & kShared) != 0;
}

// A destination, file or directory, that may meet another: where it leads, folded and as it is,
// and the first name that leads there.
struct Held {
  std::string folded;
  std::string destination;
  std::string name;
};
using HeldByHash = std::unordered_map<std::uint64_t, std::vector<Held>>;

// What `held` holds for `hash` that leads to `destination`, or failing that to `folded`.
const Held *Meeting(const HeldByHash &held, std::uint64_t hash, std::string_view folded,
                    std::string_view destination) {
  auto list = held.find(hash);
  if (list == held.end())
    return nullptr;
  const Held *byCase = nullptr;
  for (const Held &entry : list->second) {
    if (entry.destination == destination)
      return &entry;
    if (!byCase && entry.folded == folded)
      byCase = &entry;
  }
  return byCase;
}

// Holds `entry` under `hash`, unless a name with its destination is held there.
void Hold(HeldByHash &held, std::uint64_t hash, Held entry) {
  std::vector<Held> &list = held[hash];
  if (std::none_of(list.begin(), list.end(),
                   [&](const Held &other) { return other.destination == entry.destination; }))
    list.push_back(std::move(entry));
}

struct Finding {
  std::string text;
  bool portability; // matters only on another system: a warning unless --portable
};

// The destination's first `parts` parts.
std::string_view FirstParts(std::string_view destination, std::size_t parts) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < parts; ++i)
    end = destination.find('/', end + (i > 0 ? 1 : 0));
  return destination.substr(0, end);
}

// A file where another member needs a directory: the finding for `name` against the members
// before it, each held when another may meet it. One finding at most, one that holds whatever
// the letter case first.
std::optional<Finding> DirectoryConflict(const DestinationHashes &hashes, HeldByHash &files,
                                         HeldByHash &directories, const std::string &name,
                                         std::uint64_t hash, const std::string &folded,
                                         const std::string &destination,
                                         const std::vector<std::uint64_t> &directoryHashes) {
  std::optional<Finding> exact;
  std::optional<Finding> byCase;
  // `met` leads where this member does, exactly when `at` is its destination.
  auto note = [&](const Held &met, std::string_view at, std::string text) {
    if (met.destination == at && !exact)
      exact = Finding{std::move(text), false};
    else if (met.destination != at && !byCase)
      byCase = Finding{std::move(text) + " if letter case is ignored", true};
  };
  if (Find(hashes.directories, hash)) {
    if (const Held *met = Meeting(directories, hash, folded, destination))
      note(*met, destination, "is a file where " + Quoted(met->name) + " needs a directory");
    Hold(files, hash, {folded, destination, name});
  }
  for (std::size_t i = 0; i < directoryHashes.size(); ++i) {
    if (!Find(hashes.files, directoryHashes[i]))
      continue;
    std::string directory(FirstParts(destination, i + 1));
    std::string foldedDirectory(FirstParts(folded, i + 1));
    if (const Held *met = Meeting(files, directoryHashes[i], foldedDirectory, directory))
      note(*met, directory, "needs a directory where " + Quoted(met->name) + " is a file");
    Hold(directories, directoryHashes[i], {foldedDirectory, directory, name});
  }
  return exact ? exact : byCase;
}

void WriteLine(std::FILE *out, const std::string &text) {
  WriteText(out, text + "\n");
}

} // namespace

std::size_t CheckArchive(const std::string &archive, std::FILE *out, bool portable,
                         const os::NameCharset *charset, Diagnostics &diagnostics) {
  ArchiveReader reader;
  Damage damage = OpenArchive(archive, reader);
  if (!damage)
    ReadToEnd(reader);
  DestinationHashes hashes;
  if (!damage)
    hashes = ReadDestinationHashes(reader, charset);
  // For each hash that members share: the destinations met so far (folded), each with the first
  // name that led there. Only names that may meet another are held, each once.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, std::string>>> seen;
  // The files whose hashes directories have, and the directories whose hashes files have.
  HeldByHash files;
  HeldByHash directories;
  std::size_t found = 0;
  ArchiveMember member;
  std::string local;
  while (!damage && NextMember(reader, member, damage)) {
    std::vector<Finding> findings;
    if (charset && !charset->ToSystem(member.name, local))
      findings.push_back({"not a valid name in " + charset->Name(), false});
    const std::string name(CheckedName(member, charset, local));
    if (!MemberPath(name, PathRules::Posix))
      findings.push_back({"kel_unpack refuses this name", false});
    else if (NamesNoFile(name))
      findings.push_back({"names no file; it cannot be extracted", false});
    else if (!MemberPath(name, PathRules::Windows))
      findings.push_back({"refused on Windows", true});
    if (!NamesNoFile(name)) {
      const std::string destination = Destination(name);
      const std::string folded = Destination(Folded(name));
      if (std::string tooLong = TooLongForWindows(destination); !tooLong.empty())
        findings.push_back({tooLong, true});
      std::vector<std::uint64_t> directoryHashes;
      const std::uint64_t hash = DestinationHash(
          folded, [&](std::uint64_t directory) { directoryHashes.push_back(directory); });
      if (IsShared(hashes.files, hash)) {
        std::vector<std::pair<std::string, std::string>> &names = seen[hash];
        auto first = std::find_if(names.begin(), names.end(),
                                  [&](const auto &entry) { return entry.first == folded; });
        if (first == names.end())
          names.emplace_back(folded, name);
        else if (first->second == name)
          findings.push_back({"stored twice", false});
        else if (Destination(first->second) == destination)
          findings.push_back({"is extracted to the same file as " + Quoted(first->second), false});
        else
          findings.push_back({"differs only in letter case from " + Quoted(first->second), true});
      }
      if (std::optional<Finding> conflict = DirectoryConflict(
              hashes, files, directories, name, hash, folded, destination, directoryHashes))
        findings.push_back(std::move(*conflict));
    }
    for (const Finding &finding : findings) {
      Diagnostic line{DiagnosticKind::Error, archive, Quoted(name) + ": " + finding.text};
      if (finding.portability && !portable) {
        line.kind = DiagnosticKind::Warning;
        diagnostics.Report(line);
        continue;
      }
      WriteLine(out, line.Text());
      ++found;
    }
  }
  if (damage) {
    WriteLine(out, damage->Text());
    ++found;
  }
  return found;
}

} // namespace kel::pack
