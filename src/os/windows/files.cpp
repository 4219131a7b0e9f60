// Files on Windows through the wide-character interface: every path is converted in one place
// (names.cpp) from the process's code page of paths, and given the long form where it needs it.
// Windows has no copy between open files inside the kernel: member data always goes through the
// caller's buffer.
#include "os/files.h"

#include "os/lock_wait.h"
#include "os/windows/internal.h"

#include <algorithm>
#include <filesystem>
#include <windows.h>

namespace kel::os {

namespace {

// The most one ReadFile or WriteFile call is asked for.
constexpr std::size_t kIoStep = std::size_t{1} << 30;

HANDLE Native(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

Handle Stored(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

Error LastError() {
  return static_cast<Error>(GetLastError());
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

FileInfo InfoOf(const BY_HANDLE_FILE_INFORMATION &information) {
  FileInfo info;
  info.kind = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory
                                                                        : PathKind::File;
  info.size =
      static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  info.id = {information.dwVolumeSerialNumber,
             static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 |
                 information.nFileIndexLow};
  info.links = information.nNumberOfLinks;
  return info;
}

// What a handle that is no file on a disk is: a console or device (CON, NUL, COM1), a pipe.
SpecialKind SpecialOf(DWORD type) {
  switch (type) {
  case FILE_TYPE_CHAR:
    return SpecialKind::Device;
  case FILE_TYPE_PIPE:
    return SpecialKind::Fifo;
  default:
    return SpecialKind::Unknown;
  }
}

OVERLAPPED At(std::int64_t position) {
  OVERLAPPED overlapped{};
  auto offset = static_cast<std::uint64_t>(position);
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

} // namespace

Error File::Close() {
  if (handle_ == kNoHandle)
    return 0;
  HANDLE file = Native(handle_);
  handle_ = kNoHandle;
  return CloseHandle(file) ? 0 : LastError();
}

// Delete sharing lets another run rename a new archive over one this run reads, as POSIX allows:
// a run of kel_pack that waits for an archive's lock holds it open, and the run that holds the
// lock must still put its new archive in that place.
Error OpenRead(const std::string &path, File &file, FileInfo &info) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return LastError();
  file = File(Stored(handle));
  return InspectHandle(file.Get(), info);
}

Error OpenReadStream(const std::string &path, File &file, FileInfo &info) {
  // Handles opened without FILE_FLAG_OVERLAPPED wait for a pipe's data already.
  return OpenRead(path, file, info);
}

Error OpenWrite(const std::string &path, File &file) {
  HANDLE handle =
      CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return LastError();
  file = File(Stored(handle));
  return 0;
}

// Reads of a pipe already wait for data on Windows.
Error UseBlockingReads(Handle) {
  return 0;
}

// The exclusion of runs that edit one archive is LockArchivePath's lock file: a lock on the
// archive itself would keep it open, and Windows renames nothing over a file that another
// process holds open, so the run holding the lock could not put its new archive in place.
Error LockExclusive(Handle, const LongWait &) {
  return 0;
}

void PauseBetweenTries() {
  Sleep(10);
}

Error LockArchivePath(const std::string &path, File &lock, const LongWait &longWait) {
  std::string lockPath = path; // built up: GCC 12 warns about path + suffix here
  lockPath += kLockFileSuffix;
  const std::wstring name = WidePath(lockPath);
  for (;;) {
    // Every run opens the one file and may delete it: the last handle closed removes it, also
    // when a run is killed. While it is being removed it cannot be opened: tried again.
    HANDLE handle = CreateFileW(
        name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_ACCESS_DENIED)
        return LastError();
      Sleep(20);
      continue;
    }
    File held(Stored(handle));
    auto attempt = [handle](bool &busy) -> Error {
      OVERLAPPED where{};
      if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where))
        return 0;
      if (GetLastError() != ERROR_LOCK_VIOLATION)
        return LastError();
      busy = true;
      return 0;
    };
    auto block = [handle]() -> Error {
      OVERLAPPED where{};
      return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where) ? 0 : LastError();
    };
    if (Error error = TakeLock(attempt, block, longWait))
      return error;
    lock = std::move(held);
    return 0;
  }
}

Error CheckWritable(const std::string &path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return LastError();
  return (attributes & FILE_ATTRIBUTE_READONLY) ? ERROR_ACCESS_DENIED : 0;
}

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// kLinkInPath when a directory part of `path` is a reparse point (a symbolic link or a junction).
// A drive and the root at the start of a path are not parts the archive named.
Error CheckDirectoryParts(const std::string &path) {
  std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  while (start < path.size() && IsSeparator(path[start]))
    ++start;
  for (std::size_t i = start; i < path.size(); ++i) {
    if (!IsSeparator(path[i]) || i == 0 || IsSeparator(path[i - 1]))
      continue;
    DWORD attributes = GetFileAttributesW(WidePath(path.substr(0, i)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return kLinkInPath;
  }
  return 0;
}

// True when the existing file at `path` has more than one name.
bool HasOtherNames(const std::string &path) {
  HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BY_HANDLE_FILE_INFORMATION information{};
  bool shared = GetFileInformationByHandle(file, &information) && information.nNumberOfLinks > 1;
  CloseHandle(file);
  return shared;
}

} // namespace

// The member is created without sharing, so the system itself refuses a file that any open
// handle holds (the archive among them), before truncating it. A reparse point or a file of
// several names at the path is removed first, so the write cannot reach another file.
Error CreateMember(const std::string &path, std::span<const FileId> protect,
                   const WrittenUnderOtherName &written, File &file) {
  if (Error error = CheckDirectoryParts(path))
    return error;
  if (Error error = CheckMemberTarget(path, protect, written))
    return error;
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    bool replace = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                   (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && HasOtherNames(path));
    bool removed = !replace || ((attributes & FILE_ATTRIBUTE_DIRECTORY)
                                    ? RemoveDirectoryW(WidePath(path).c_str())
                                    : DeleteFileW(WidePath(path).c_str()));
    if (!removed)
      return LastError();
  }
  HANDLE handle = CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return LastError();
  file = File(Stored(handle));
  return 0;
}

// Reads name their offset (OVERLAPPED on a synchronous handle), so passing over data costs nothing.
Error ReadAt(Handle file, void *buffer, std::size_t count, std::int64_t position,
             std::size_t &done) {
  auto *out = static_cast<std::uint8_t *>(buffer);
  done = 0;
  // A position before the start reads nothing, as the system would refuse it.
  while (done < count && position >= 0) {
    DWORD step = static_cast<DWORD>(std::min(count - done, kIoStep));
    DWORD got = 0;
    OVERLAPPED overlapped = At(position);
    // At the end of the file the call fails with ERROR_HANDLE_EOF or reads nothing.
    if (!ReadFile(Native(file), out + done, step, &got, &overlapped)) {
      DWORD error = GetLastError();
      return error == ERROR_HANDLE_EOF ? 0 : static_cast<Error>(error);
    }
    if (got == 0)
      break;
    done += got;
    position += got;
  }
  return 0;
}

Error Read(Handle file, void *buffer, std::size_t count, std::size_t &done) {
  auto *out = static_cast<std::uint8_t *>(buffer);
  done = 0;
  while (done < count) {
    DWORD step = static_cast<DWORD>(std::min(count - done, kIoStep));
    DWORD got = 0;
    if (!ReadFile(Native(file), out + done, step, &got, nullptr)) {
      DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0
                                                                     : static_cast<Error>(error);
    }
    done += got;
    if (got < step)
      break; // the end of the file
  }
  return 0;
}

Error WriteAll(Handle file, const void *data, std::size_t size) {
  const auto *in = static_cast<const std::uint8_t *>(data);
  while (size > 0) {
    DWORD step = static_cast<DWORD>(std::min(size, kIoStep));
    DWORD written = 0;
    if (!WriteFile(Native(file), in, step, &written, nullptr)) {
      DWORD error = GetLastError();
      return static_cast<Error>(error != 0 ? error : ERROR_WRITE_FAULT);
    }
    // A write that takes nothing without an error is the one way a file takes fewer bytes than it
    // was given: a full disk.
    if (written == 0)
      return ERROR_HANDLE_DISK_FULL;
    in += written;
    size -= written;
  }
  return 0;
}

Error CopyInKernel(Handle, std::int64_t *, Handle, std::uint64_t, std::uint64_t &copied) {
  copied = 0;
  return kUnsupported;
}

Error SpliceCopy(Handle, std::int64_t *, Handle, std::uint64_t, std::uint64_t &copied) {
  copied = 0;
  return kUnsupported;
}

Error SendInKernel(Handle, std::int64_t *, Handle, std::uint64_t, std::uint64_t &copied) {
  copied = 0;
  return kUnsupported;
}

Error SizeOf(Handle file, std::int64_t &size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(Native(file), &length))
    return LastError();
  size = static_cast<std::int64_t>(length.QuadPart);
  return 0;
}

Error InspectHandle(Handle file, FileInfo &info) {
  HANDLE handle = Native(file);
  BY_HANDLE_FILE_INFORMATION information{};
  info = FileInfo{};
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information)) {
    if (type == FILE_TYPE_DISK && InspectByFileId(handle, info))
      return 0;
    info.kind = PathKind::Other;
    info.special = SpecialOf(type);
    return 0;
  }
  info = InfoOf(information);
  return 0;
}

Error InspectPath(const std::string &path, bool followDirectoryLinks, FileInfo &info) {
  info = FileInfo{};
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return IsMissing(GetLastError()) ? 0 : LastError();
  bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    info.kind = isLink && !followDirectoryLinks ? PathKind::LinkToDirectory : PathKind::Directory;
    return 0;
  }
  // Opening follows a link to the file it leads to; size and identity are that file's.
  HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (!isLink || !IsMissing(GetLastError()))
      return LastError();
    info.kind = PathKind::BrokenLink;
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const DWORD type = GetFileType(file);
  bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    info.kind = PathKind::Other;
    info.special = SpecialOf(type);
    return 0;
  }
  info = InfoOf(information);
  return 0;
}

Error ListDirectory(const std::string &path, std::vector<std::string> &names) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(WidePath(path + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : LastError();
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..")
      names.push_back(NarrowName(name));
  } while (FindNextFileW(search, &found));
  DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? 0 : static_cast<Error>(error);
}

namespace {

// What the directory at `path` is, through a link: its identity, so that a walk that follows
// links can tell a loop.
Error InspectDirectory(const std::string &path, FileInfo &info) {
  HANDLE handle = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return LastError();
  BY_HANDLE_FILE_INFORMATION information{};
  bool known = GetFileInformationByHandle(handle, &information) != 0;
  Error error = known ? 0 : LastError();
  CloseHandle(handle);
  if (!known)
    return error;
  info = InfoOf(information);
  return 0;
}

} // namespace

Error OpenWalkDirectory(const std::string &path, WalkDirectory &directory) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return ERROR_DIRECTORY;
  FileInfo info;
  if (Error error = InspectDirectory(path, info))
    return error;
  directory.path = path;
  directory.id = info.id;
  return 0;
}

Error OpenWalkChild(const WalkDirectory &parent, const std::string &name, bool followLink,
                    WalkDirectory &child, FileInfo &info) {
  const std::string path = parent.path + "/" + name;
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !followLink))
    return kLinkInPath;
  if (Error error = InspectDirectory(path, info))
    return error;
  child.path = path;
  child.id = info.id;
  return 0;
}

Error ListWalkDirectory(const WalkDirectory &directory, std::vector<std::string> &names) {
  return ListDirectory(directory.path, names);
}

Error InspectWalkEntry(const WalkDirectory &directory, const std::string &name,
                       bool followDirectoryLinks, FileInfo &info) {
  return InspectPath(directory.path + "/" + name, followDirectoryLinks, info);
}

// Through the wide names, so that a name outside the ANSI code page is compared as it is.
std::string CanonicalPlace(const std::string &path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(WideName(path), error);
  std::filesystem::path place =
      error ? absolute : std::filesystem::weakly_canonical(absolute, error);
  return error ? std::string() : NarrowName(place.wstring());
}

std::string ResolveLink(const std::string &path) {
  return path;
}

} // namespace kel::os
