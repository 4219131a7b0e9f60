// Checking an archive's names: each against kel_unpack's rules on both systems, and all of them
// against one another, since two names that differ only in letter case are one file on Windows.
#include "pack/check.h"

#include "format/member_path.h"
#include "pack/files.h"
#include "pack/list.h"

#include <map>
#include <string_view>

namespace kel::pack {

namespace {

// The name with the ASCII letters in lower case, as a Windows file system compares them.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char &c : folded)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

void WriteLine(std::FILE *out, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fputc('\n', out);
}

} // namespace

bool CheckArchive(const std::string &archive, std::FILE *out) {
  const std::string prefix = Shown(archive) + ": ";
  ArchiveReader reader;
  std::string damage = OpenArchive(archive, reader);
  if (damage.empty())
    ReadToEnd(reader);
  std::map<std::string, std::string, std::less<>> seen; // folded name -> the first name so
  bool clean = true;
  ArchiveMember member;
  while (damage.empty() && NextMember(reader, member, damage)) {
    std::vector<std::string> findings;
    if (!MemberPath(member.name, PathRules::Posix))
      findings.push_back("kel_unpack refuses this name");
    else if (!MemberPath(member.name, PathRules::Windows))
      findings.push_back("refused on Windows");
    auto [at, added] = seen.emplace(Folded(member.name), std::string(member.name));
    if (!added && at->second == member.name)
      findings.push_back("stored twice");
    else if (!added)
      findings.push_back("differs only in letter case from " + Quoted(at->second));
    for (const std::string &finding : findings)
      WriteLine(out, prefix + Quoted(member.name) + ": " + finding);
    clean = clean && findings.empty();
  }
  if (!damage.empty()) {
    WriteLine(out, prefix + damage);
    clean = false;
  }
  return clean;
}

} // namespace kel::pack
