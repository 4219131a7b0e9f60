// Checking an archive's names: each against kel_unpack's rules on both systems, and all of them
// against one another, since two names that differ only in letter case are one file on Windows.
// The names are not held: a first reading of the directory keeps a hash of each name in lower
// case, and only the names whose hashes meet are looked at again in the second, which reports.
#include "pack/check.h"

#include "format/member_path.h"
#include "pack/files.h"
#include "pack/list.h"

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

// FNV-1a of the folded name, without making it.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(Lower(c));
    hash *= 0x100000001b3;
  }
  return hash;
}

// The members (by their place in the directory) whose folded name may equal another's: those
// whose hash another member shares, each mapped to the hash.
std::unordered_map<std::uint32_t, std::uint64_t> PossibleCollisions(ArchiveReader &reader) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes;
  ArchiveMember member;
  std::string damage; // found again by the second reading
  for (std::uint32_t index = 0; NextMember(reader, member, damage); ++index)
    hashes.emplace_back(FoldedHash(member.name), index);
  std::sort(hashes.begin(), hashes.end());
  std::unordered_map<std::uint32_t, std::uint64_t> possible;
  for (std::size_t i = 0; i < hashes.size();) {
    std::size_t end = i + 1;
    while (end < hashes.size() && hashes[end].first == hashes[i].first)
      ++end;
    if (end - i > 1)
      for (; i < end; ++i)
        possible.emplace(hashes[i].second, hashes[i].first);
    i = end;
  }
  RewindDirectory(reader);
  return possible;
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
  std::unordered_map<std::uint32_t, std::uint64_t> possible;
  if (damage.empty())
    possible = PossibleCollisions(reader);
  // For each hash that members share: the folded names met so far, each with its first name.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::string, std::string>>> seen;
  bool clean = true;
  ArchiveMember member;
  for (std::uint32_t index = 0; damage.empty() && NextMember(reader, member, damage); ++index) {
    std::vector<std::string> findings;
    if (!MemberPath(member.name, PathRules::Posix))
      findings.push_back("kel_unpack refuses this name");
    else if (!MemberPath(member.name, PathRules::Windows))
      findings.push_back("refused on Windows");
    if (auto hash = possible.find(index); hash != possible.end()) {
      std::vector<std::pair<std::string, std::string>> &names = seen[hash->second];
      std::string folded = Folded(member.name);
      auto first = std::find_if(names.begin(), names.end(),
                                [&](const auto &name) { return name.first == folded; });
      if (first == names.end())
        names.emplace_back(std::move(folded), std::string(member.name));
      else if (first->second == member.name)
        findings.push_back("stored twice");
      else
        findings.push_back("differs only in letter case from " + Quoted(first->second));
    }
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
