// The edits of an archive: the members it holds, read from its directory, and the members that
// update and delete keep of them.
#include "pack/edits.h"

#include "format/archive_format.h"
#include "pack/files.h"
#include "pack/list.h"
#include "pack/names.h"

#include <map>
#include <optional>
#include <set>

namespace kel::pack {

std::vector<Member> StoredMembers(const std::string &archive) {
  // Not shown: ListArchive checks the archive as list does.
  if (std::string damage = ListArchive(archive, nullptr); !damage.empty())
    throw PackError(Shown(archive) + ": " + damage + "; it is left as it is");
  os::FileInfo info;
  os::File in = OpenInput(archive, info);
  if (info.kind != os::PathKind::File)
    throw PackError(Shown(archive) + ": not a regular file; an archive is written as one");
  std::uint8_t header[kHeaderSize];
  if (ReadInput(in, archive, header, kHeaderSize) != kHeaderSize)
    throw PackError(Shown(archive) + ": changed while it was read");
  std::vector<std::uint8_t> directory(LittleEndian32(header + 4));
  if (ReadInput(in, archive, directory.data(), directory.size()) != directory.size())
    throw PackError(Shown(archive) + ": changed while it was read");
  std::vector<Member> members;
  const std::uint8_t *cursor = directory.data();
  std::size_t remaining = directory.size();
  auto offset = static_cast<std::int64_t>(kHeaderSize + directory.size());
  while (remaining > 0) {
    std::optional<DirectoryEntry> entry = TakeEntry(cursor, remaining);
    if (!entry || entry->size < 0)
      throw PackError(Shown(archive) + ": changed while it was read");
    auto size = static_cast<std::uint64_t>(entry->size);
    members.push_back({archive, std::string(entry->name), size, info.id, offset});
    offset += entry->size;
  }
  return members;
}

std::vector<Member> UpdatedMembers(const std::vector<Member> &stored,
                                   const std::vector<Member> &planned) {
  std::map<std::string, const Member *> byName;
  for (const Member &member : planned)
    byName.emplace(member.name, &member);
  std::vector<Member> members;
  std::set<std::string> replaced;
  for (const Member &member : stored) {
    auto found = byName.find(member.name);
    if (found == byName.end()) {
      members.push_back(member);
    } else {
      members.push_back(*found->second);
      replaced.insert(member.name);
    }
  }
  for (const Member &member : planned)
    if (replaced.count(member.name) == 0)
      members.push_back(member);
  return members;
}

std::vector<Member> DeletedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<std::string> &names,
                                   std::vector<std::string> &problems) {
  std::set<std::string> deleted(names.begin(), names.end());
  std::set<std::string> found;
  std::vector<Member> members;
  for (const Member &member : stored) {
    if (deleted.count(member.name) == 0)
      members.push_back(member);
    else
      found.insert(member.name);
  }
  for (const std::string &name : names)
    if (found.count(name) == 0) {
      problems.push_back(Shown(archive) + ": " + Quoted(name) + ": no such member");
      found.insert(name); // reported once when given twice
    }
  return members;
}

} // namespace kel::pack
