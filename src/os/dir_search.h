// The system's wildcard search for the files named by a path whose last component may hold `*` and
// `?`. Yields every entry that is not a directory, by its name alone (no directory part). Which
// names match and the order they come in are the system's: on POSIX, the byte-wise ascending order
// of the names that MatchesWildcards accepts; on Windows, FindFirstFileA's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::os {

class FileSearch {
public:
  explicit FileSearch(std::string_view pattern);
  ~FileSearch();
  FileSearch(const FileSearch &) = delete;
  FileSearch &operator=(const FileSearch &) = delete;

  // False once the search has no more files, or reported an error.
  bool Found() const { return found_; }
  const std::string &Name() const { return name_; }
  void Next();

private:
  bool found_ = false;
  std::string name_;
  // POSIX: the sorted names still to come. Windows: the search handle.
  std::vector<std::string> pending_;
  [[maybe_unused]] std::intptr_t handle_ = -1;
};

// The directory part of an archive pattern, to be put in front of a found name. Empty when the
// pattern has no directory separator.
std::string DirectoryPart(std::string_view pattern);

// The POSIX search's matcher: `*` is any run of bytes (also none), `?` exactly one byte, every
// other byte stands for itself, case and leading dots included. A `*` or `?` in the name is an
// ordinary byte. Time O(name * mask) at worst.
bool MatchesWildcards(std::string_view name, std::string_view mask);

} // namespace kel::os
