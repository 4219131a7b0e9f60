// Member files on Windows: kel_pack extract's files, written under a temporary name beside their
// place and moved there when whole. Directory parts that are reparse points are refused, missing
// ones created.
#include "os/files.h"
#include "os/windows/internal.h"

#include <windows.h>

namespace kel::os {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

} // namespace

MemberFile::~MemberFile() {
  file_.Close();
  if (!temporary_.empty()) {
    KeepOnInterrupt();
    DeleteFileW(WidePath(temporary_).c_str());
  }
}

Error MemberFile::Begin(const std::string &root, const std::string &path,
                        std::span<const FileId> protect, const WrittenUnderOtherName &written,
                        bool keepExisting) {
  std::string base = root.empty() ? "." : root;
  if (!IsSeparator(base.back()))
    base += '\\';
  name_ = base + path;
  // Each directory part: a reparse point is refused, a missing directory made.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!IsSeparator(path[i]) || i == 0 || IsSeparator(path[i - 1]))
      continue;
    std::string directory = base + path.substr(0, i);
    DWORD attributes = GetFileAttributesW(WidePath(directory).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(WidePath(directory).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS)
        return static_cast<Error>(GetLastError());
      continue;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
      return kLinkInPath;
  }
  // Nothing is written over the file until Commit renames the temporary file there.
  if (Error error = CheckMemberTarget(name_, protect, written))
    return error;
  DWORD attributes = GetFileAttributesW(WidePath(name_).c_str());
  existed_ = attributes != INVALID_FILE_ATTRIBUTES;
  if (existed_ && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return ERROR_DIRECTORY;
  if (existed_ && (attributes & FILE_ATTRIBUTE_READONLY))
    return ERROR_ACCESS_DENIED;
  if (existed_ && keepExisting)
    return ERROR_FILE_EXISTS;
  std::size_t separator = name_.find_last_of("/\\");
  std::string directory = name_.substr(0, separator + 1);
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    // Named as a pending archive is, so that a create walk leaves out one that a killed run
    // left; shared for deletion only, so that Ctrl-C can remove it while it is open.
    std::string temporary = NewTemporaryName(directory);
    HANDLE file =
        CreateFileW(WidePath(temporary).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      file_ = File(reinterpret_cast<Handle>(file));
      temporary_ = temporary;
      RemoveOnInterrupt(temporary_);
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS)
      return static_cast<Error>(GetLastError());
  }
  return ERROR_FILE_EXISTS;
}

Error MemberFile::Commit() {
  if (Error error = file_.Close())
    return error;
  // A reparse point at the name is replaced itself; a file open elsewhere refuses the move.
  DWORD flags = existed_ ? MOVEFILE_REPLACE_EXISTING : 0;
  if (!MoveFileExW(WidePath(temporary_).c_str(), WidePath(name_).c_str(), flags)) {
    failedAtName_ = true;
    return static_cast<Error>(GetLastError());
  }
  KeepOnInterrupt();
  temporary_.clear();
  return 0;
}

} // namespace kel::os
