// Listing an archive: each member's line as the reader finds it, so that a listing of a million
// members needs no more memory than one of ten.
#include "pack/list.h"

#include "pack/archive_reader.h"
#include "pack/names.h"

#include <cinttypes>
#include <cstdio>

namespace kel::pack {

Damage ListArchive(const std::string &archive, std::FILE *out, const os::NameCharset &charset,
                   Selection *selection) {
  ArchiveReader reader;
  if (Damage damage = OpenArchive(archive, reader))
    return damage;
  // Each member is checked against what arrived, so a stream is counted to its end first.
  ReadToEnd(reader);
  ArchiveMember member;
  Damage damage;
  std::uint64_t members = 0;
  std::uint64_t total = 0;
  std::string line;
  std::string local;
  while (NextMember(reader, member, damage)) {
    const std::string_view name = SystemName(charset, member.name, local);
    if (selection && !selection->Selects(name))
      continue;
    ++members;
    total += member.size;
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%10" PRIu64 " %12" PRIu64 " ", member.size,
                  member.offset);
    line = numbers;
    line += ShownName(name);
    line += '\n';
    if (WriteText(out, line) != line.size())
      return {}; // the caller tells of the failed output
  }
  if (damage)
    return damage;
  line = Plural(members, "member", "members") + ", " + Plural(total, "byte", "bytes") + "\n";
  WriteText(out, line);
  return {};
}

} // namespace kel::pack
