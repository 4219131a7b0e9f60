// The names that extract differently on another system, found by comparing them folded as
// Windows compares names and by the length Windows counts.
#include "pack/portable.h"

#include "format/member_path.h"
#include "os/letter_case.h"
#include "pack/diagnostics.h"
#include "pack/names.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace kel::pack {

namespace {

char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsUtf8(std::string_view name) {
  return os::UpperCaseUtf8(name).has_value();
}

// Reports a finding about the file at `path`: an error with `portable`, else a warning.
void ReportFinding(const std::string &path, std::string finding, bool portable,
                   Diagnostics &diagnostics) {
  diagnostics.Report(
      {portable ? DiagnosticKind::Error : DiagnosticKind::Warning, path, std::move(finding)});
}

// The directories a stored name needs: each part before the last, with the parts before it.
std::vector<std::string_view> Directories(std::string_view name) {
  std::vector<std::string_view> directories;
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos;
       slash = name.find('/', slash + 1))
    directories.push_back(name.substr(0, slash));
  return directories;
}

// The characters Windows counts in `name` (TooLongForWindows).
std::size_t WindowsLength(std::string_view name) {
  if (!IsUtf8(name))
    return name.size();
  std::size_t units = 0;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80)
      ++units; // a character begins
    if (byte >= 0xF0)
      ++units; // one beyond U+FFFF, two units
  }
  return units;
}

} // namespace

std::string Folded(std::string_view name) {
  if (std::optional<std::string> upper = os::UpperCaseUtf8(name))
    return std::move(*upper);
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), AsciiUpper);
  return folded;
}

std::string TooLongForWindows(std::string_view name) {
  const std::size_t length = WindowsLength(name);
  if (length <= kWindowsLongestName)
    return {};
  return "too long for Windows (" + std::to_string(length) + " characters, more than " +
         std::to_string(kWindowsLongestName) + ")";
}

void CheckStoredNames(const std::vector<Member> &members, bool portable, Diagnostics &diagnostics) {
  // Stored names are '/'-separated, without empty or "." parts (StoredName), so a name is where
  // it is extracted and its directories are its prefixes. Each member is compared with those
  // before it, whose names, folded names and directories the maps hold with the first name that
  // has each.
  std::set<std::string_view> names;
  std::map<std::string, std::string_view, std::less<>> byFolded;
  std::map<std::string_view, std::string_view> directories;
  std::map<std::string, std::string_view, std::less<>> foldedDirectories;
  auto find = [](const auto &map, std::string_view key) -> std::optional<std::string_view> {
    auto found = map.find(key);
    return found == map.end() ? std::nullopt : std::optional<std::string_view>(found->second);
  };
  for (const Member &member : members) {
    const std::string folded = Folded(member.name);
    const std::vector<std::string_view> needed = Directories(member.name);
    const std::vector<std::string_view> foldedNeeded = Directories(folded);
    if (member.stored < 0) { // read from a file, not kept from the archive being rewritten
      const std::string name = "the name " + Quoted(member.name);
      // A file where another member needs a directory cannot be extracted beside it anywhere.
      std::optional<std::string> conflict;
      if (std::optional<std::string_view> needing = find(directories, member.name))
        conflict = name + " is a file where " + Quoted(*needing) + " needs a directory";
      for (std::string_view directory : needed)
        if (!conflict && names.count(directory) != 0)
          conflict = name + " needs a directory where " + Quoted(directory) + " is a file";
      if (conflict)
        diagnostics.Error(member.source, *conflict);
      // The rest matters on Windows: a warning, or with --portable an error.
      std::vector<std::string> findings;
      if (!MemberPath(member.name, PathRules::Windows))
        findings.push_back("Windows would refuse " + name);
      if (std::string tooLong = TooLongForWindows(member.name); !tooLong.empty())
        findings.push_back(name + " is " + tooLong);
      std::optional<std::string_view> first = find(byFolded, folded);
      if (first && *first != member.name) // update gives each copy of a name stored twice its bytes
        findings.push_back(name + " differs only in letter case from " + Quoted(*first));
      std::optional<std::string_view> needing = find(foldedDirectories, folded);
      if (needing && !conflict)
        findings.push_back(name + " is a file where " + Quoted(*needing) +
                           " needs a directory if letter case is ignored");
      for (std::string_view directory : foldedNeeded) {
        std::optional<std::string_view> file = find(byFolded, directory);
        if (file && !conflict && !needing) {
          findings.push_back(name + " needs a directory where " + Quoted(*file) +
                             " is a file if letter case is ignored");
          break;
        }
      }
      for (std::string &finding : findings)
        ReportFinding(member.source, std::move(finding), portable, diagnostics);
    }
    names.insert(member.name);
    byFolded.emplace(folded, member.name);
    for (std::string_view directory : needed)
      directories.emplace(directory, member.name);
    for (std::string_view directory : foldedNeeded)
      foldedDirectories.emplace(directory, member.name);
  }
}

} // namespace kel::pack
