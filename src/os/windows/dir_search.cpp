// Directory search on Windows: FindFirstFileW / FindNextFileW on the pattern as given. Which names
// match (case-insensitively, short names included) and their order are the system's; directories
// and volume labels are left out.
#include "os/dir_search.h"

#include "os/windows/internal.h"

#include <windows.h>

namespace kel::os {

namespace {

constexpr DWORD kExcludedAttributes = FILE_ATTRIBUTE_DIRECTORY | 0x08; // 0x08: volume label

HANDLE SearchHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

bool IsFile(const WIN32_FIND_DATAW &entry) {
  return (entry.dwFileAttributes & kExcludedAttributes) == 0;
}

} // namespace

FileSearch::FileSearch(std::string_view pattern) {
  std::string path(pattern);
  WIN32_FIND_DATAW entry;
  HANDLE handle = FindFirstFileW(WidePath(path).c_str(), &entry);
  if (handle == INVALID_HANDLE_VALUE)
    return;
  handle_ = reinterpret_cast<std::intptr_t>(handle);
  if (IsFile(entry)) {
    found_ = true;
    name_ = NarrowName(entry.cFileName);
  } else {
    Next();
  }
}

FileSearch::~FileSearch() {
  if (SearchHandle(handle_) != INVALID_HANDLE_VALUE)
    FindClose(SearchHandle(handle_));
}

void FileSearch::Next() {
  found_ = false;
  if (SearchHandle(handle_) == INVALID_HANDLE_VALUE)
    return;
  WIN32_FIND_DATAW entry;
  while (FindNextFileW(SearchHandle(handle_), &entry)) {
    if (IsFile(entry)) {
      found_ = true;
      name_ = NarrowName(entry.cFileName);
      return;
    }
  }
}

// Everything up to and including the last '\', ':' or '/'. The search accepts '/' as a separator,
// so a name found through one must be opened in the directory it names, too.
std::string DirectoryPart(std::string_view pattern) {
  std::size_t end = pattern.find_last_of("\\:/");
  return end == std::string_view::npos ? std::string() : std::string(pattern.substr(0, end + 1));
}

} // namespace kel::os
