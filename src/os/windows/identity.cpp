// Which file a member's path reaches on Windows, by its volume serial and file index: a shell may
// open the file of standard output sharing everything (or, under Wine, hand over a POSIX file
// that no sharing rule covers), and a file system that ignores letter case gives one file several
// names, so neither the system's sharing rules nor the names tell.
#include "os/files.h"
#include "os/windows/internal.h"

#include <algorithm>
#include <cstring>
#include <windows.h>

namespace kel::os {

namespace {

// The identity of what is at `path`: a link or junction itself, or with `follow` what it leads
// to. False when nothing is there or the system does not tell.
bool IdentityAt(const std::string &path, bool follow, FileId &id) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  // Opened for its attributes only, which no sharing mode of another handle keeps out.
  HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  FileInfo info;
  bool known =
      InspectHandle(reinterpret_cast<Handle>(file), info) == 0 && info.kind != PathKind::Other;
  CloseHandle(file);
  id = info.id;
  return known;
}

// A protected file of volume 0 is one whose volume the system could not tell (InspectByFileId):
// its file index alone identifies it.
bool IsIn(std::span<const FileId> files, const FileId &id) {
  return std::any_of(files.begin(), files.end(), [&id](const FileId &file) {
    return file.file == id.file && (file.device == id.device || file.device == 0);
  });
}

} // namespace

bool InspectByFileId(HANDLE file, FileInfo &info) {
  FILE_ID_INFO identity{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileIdInfo, &identity, sizeof identity) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard))
    return false;
  std::uint64_t index = 0; // the low half of the 128-bit identifier, which NTFS fills alone
  std::memcpy(&index, identity.FileId.Identifier, sizeof index);
  info = FileInfo{};
  info.kind = standard.Directory ? PathKind::Directory : PathKind::File;
  info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  info.id = {identity.VolumeSerialNumber, index};
  info.links = standard.NumberOfLinks;
  return true;
}

Error CheckMemberTarget(const std::string &path, std::span<const FileId> protect,
                        const WrittenUnderOtherName &written) {
  FileId id, target;
  if (!IdentityAt(path, false, id))
    return 0;
  if (IsIn(protect, id) || (IdentityAt(path, true, target) && IsIn(protect, target)))
    return ERROR_SHARING_VIOLATION;
  if (written && written(id))
    return kWrittenUnderOtherName;
  return 0;
}

} // namespace kel::os
