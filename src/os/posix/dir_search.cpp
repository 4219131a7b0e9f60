// Directory search on POSIX. Only the last component of the pattern may hold wildcards (see
// MatchesWildcards). Entries come in byte-wise ascending order of name; directories (after
// following symbolic links) are left out.
#include "os/dir_search.h"

#include "os/files.h"

#include <algorithm>
#include <sys/stat.h>

namespace kel::os {

namespace {

std::string WithSlashes(std::string_view path) {
  std::string result(path);
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

bool HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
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
  // A directory that cannot be read, or not to its end, yields what was read of it.
  std::vector<std::string> entries;
  ListDirectory(directory.empty() ? "." : directory, entries);
  for (std::string &name : entries)
    if (MatchesWildcards(name, mask) && IsFileEntry(directory + name))
      names.push_back(std::move(name));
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

} // namespace kel::os
