// The edits of an archive: the members it holds, read from its directory, and the members that
// update and delete keep of them.
#include "pack/edits.h"

#include "pack/files.h"
#include "pack/names.h"

#include <map>
#include <set>

namespace kel::pack {

std::vector<Member> StoredMembers(const std::string &archive, os::File lock,
                                  const os::FileInfo &locked, ArchiveReader &reader) {
  Damage damage = lock.IsOpen() ? OpenArchive(archive, std::move(lock), locked, reader)
                                : OpenArchive(archive, reader);
  // Every member is read, as list reads them, before the archive is taken for sound; a stream
  // (no regular file, so refused below) is first read to its end, as list reads one.
  if (!damage)
    ReadToEnd(reader);
  std::vector<Member> members;
  ArchiveMember member;
  while (!damage && NextMember(reader, member, damage))
    members.push_back({archive, std::string(member.name), member.size, reader.id,
                       static_cast<std::int64_t>(member.offset)});
  if (damage)
    throw PackError(archive, damage->Cause() + "; it is left as it is");
  if (!reader.regularFile)
    throw PackError(archive, "not a regular file; an archive is written as one");
  return members;
}

std::vector<Member> UpdatedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<Member> &planned,
                                   std::vector<PackError> &problems) {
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
  try {
    CheckDirectoryLength(members, archive);
  } catch (const PackError &error) {
    problems.push_back(error);
  }
  return members;
}

std::vector<Member> DeletedMembers(const std::string &archive, const std::vector<Member> &stored,
                                   const std::vector<std::string> &names,
                                   std::vector<PackError> &problems) {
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
      problems.emplace_back(archive, Quoted(name) + ": no such member");
      found.insert(name); // reported once when given twice
    }
  return members;
}

} // namespace kel::pack
