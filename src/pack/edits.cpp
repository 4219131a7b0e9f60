// The edits of an archive: the members it holds, read from its directory, and the members that
// update and delete keep of them.
#include "pack/edits.h"

#include "pack/files.h"
#include "pack/names.h"

#include <map>
#include <optional>
#include <set>

namespace kel::pack {

void BeginRewrite(const std::string &archive, bool mayBeNew, Rewrite &rewrite,
                  Diagnostics &diagnostics) {
  rewrite.archive = archive;
  rewrite.lock = LockForRewrite(archive, rewrite.locked, rewrite.pathLock, diagnostics);
  if (mayBeNew && rewrite.IsNew())
    return;
  if (rewrite.locked.kind == os::PathKind::File)
    if (os::Error error = os::CheckWritable(archive))
      Fail(archive, "cannot write", error);
  // Read from the file locked, which the reader then holds; when no regular file was there to
  // lock, from the path as given, which says what is wrong with it.
  ArchiveReader &reader = rewrite.reader;
  Damage damage = rewrite.lock.IsOpen()
                      ? OpenArchive(archive, std::move(rewrite.lock), rewrite.locked, reader)
                      : OpenArchive(archive, reader);
  // Every member is read, as list reads them, before the archive is taken for sound; a stream
  // (no regular file, so refused below) is first read to its end, as list reads one.
  if (!damage)
    ReadToEnd(reader);
  ArchiveMember member;
  while (!damage && NextMember(reader, member, damage))
    rewrite.stored.push_back({archive, std::string(member.name), member.size, reader.id,
                              static_cast<std::int64_t>(member.offset)});
  if (damage)
    throw PackError(archive, damage->text + "; it is left as it is");
  if (!reader.regularFile)
    throw PackError(archive, "not a regular file; an archive is written as one");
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
      members.back().change = "replaced";
      replaced.insert(member.name);
    }
  }
  for (const Member &member : planned)
    if (replaced.count(member.name) == 0) {
      members.push_back(member);
      members.back().change = "added";
    }
  return members;
}

std::vector<Member> DeletedMembers(const std::vector<Member> &stored,
                                   const std::vector<std::string> &patterns,
                                   const os::NameCharset &charset, Selection &selection,
                                   std::vector<std::string> &removed) {
  // Each stored name as this system calls it, converted once (a view of the stored name where
  // no conversion is needed).
  std::vector<std::string> converted(stored.size());
  std::vector<std::string_view> names(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    names[i] = SystemName(charset, stored[i].name, converted[i]);
    if (names[i].data() != stored[i].name.data())
      names[i] = converted[i];
  }
  // The PATTERNs that spell a name as list shows it, and whether a member has that name: looked
  // up in the few names spelled, not in a set of every member's.
  std::map<std::string, bool, std::less<>> spelled;
  for (const std::string &pattern : patterns)
    if (std::optional<std::string> name = NameShownAs(pattern))
      spelled.emplace(std::move(*name), false);
  if (!spelled.empty())
    for (std::string_view name : names)
      if (auto found = spelled.find(name); found != spelled.end())
        found->second = true;
  std::vector<std::string> exact;
  std::vector<std::string> others;
  for (const std::string &pattern : patterns) {
    std::optional<std::string> name = NameShownAs(pattern);
    if (name && spelled[*name])
      exact.push_back(*name);
    else
      others.push_back(pattern);
  }
  selection = Selection(others, {}, {}, exact);
  std::vector<Member> members;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (selection.Selects(names[i]))
      removed.emplace_back(names[i]);
    else
      members.push_back(stored[i]);
  }
  return members;
}

} // namespace kel::pack
