// Directory search on POSIX. Only the last component of the pattern may hold wildcards: `*` is
// any run of bytes (also none), `?` exactly one byte, every other byte stands for itself, case
// and leading dots included. Entries come in byte-wise ascending order of name; directories
// (after following symbolic links) are left out.
#include "runtime/dir_search.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace kel {

namespace {

std::string WithSlashes(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

bool HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

// Wildcard match that backtracks only to the latest star: time O(name * mask) at worst.
bool MatchesWildcards(std::string_view name, std::string_view mask) {
  std::size_t n = 0, m = 0;
  std::size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*')
    ++m;
  return m == mask.size();
}

// True for an entry that exists and is not a directory. A link that leads nowhere counts as a
// file: opening it will report the failure.
bool IsFileEntry(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0)
    return !S_ISDIR(info.st_mode);
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> FindMatches(std::string_view pattern) {
  const std::string path = WithSlashes(pattern);
  const std::string directory = DirectoryPart(pattern);
  const std::string mask = path.substr(directory.size());

  std::vector<std::string> names;
  if (mask.empty())
    return names;
  if (!HasWildcards(mask)) {
    if (IsFileEntry(path))
      names.push_back(mask);
    return names;
  }
  DIR *dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir)
    return names;
  while (const dirent *entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (MatchesWildcards(name, mask) && IsFileEntry(directory + entry->d_name))
      names.emplace_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

FileSearch::FileSearch(std::string_view pattern) {
  pending_ = FindMatches(pattern);
  std::reverse(pending_.begin(), pending_.end());
  Next();
}

FileSearch::~FileSearch() = default;

void FileSearch::Next() {
  found_ = !pending_.empty();
  if (found_) {
    name_ = std::move(pending_.back());
    pending_.pop_back();
  }
}

std::string DirectoryPart(std::string_view pattern) {
  std::string path = WithSlashes(pattern);
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

} // namespace kel
