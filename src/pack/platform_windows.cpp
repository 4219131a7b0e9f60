// kel_pack's system layer on Windows, through the ANSI interface so that names are the same
// bytes kel_unpack sees. Windows has no kernel copy between open files, so member data always
// goes through the caller's buffer.
#include "pack/platform.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace kel::pack {

namespace {

// NativeHandle and Stored convert between the HANDLE that Windows returns and the integer that
// File stores. Release and Close cast the stored value back, so the two conversions must
// round-trip.
HANDLE NativeHandle(const File &file) {
  return reinterpret_cast<HANDLE>(file.Handle());
}

std::intptr_t Stored(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// The trailing separator is kept, so "C:\a\b.kel" gives "C:\a\". A drive-relative "C:b.kel" gives
// "C:", and a bare name gives ".". The constructor adds a backslash only when the result ends in
// none of '/', '\\' or ':'.
std::string DirectoryOf(const std::string &path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return path.substr(0, separator + 1);
}

// These errors count as "no such path". Inspect then returns Missing, or BrokenLink for a reparse
// point, instead of raising.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
}

// The file being written, removed when Ctrl-C or the closing of the console ends the process.
// It is opened with delete sharing, so the removal takes effect when the process's handle closes.
char gPendingPath[MAX_PATH * 4];
// Set to 1 while a pending file exists. The handler deletes the file only when it is the one to
// turn this from 1 to 0, so once the destructor has cleared it, the handler does nothing.
volatile LONG gPendingArmed = 0;

// Windows runs this on a thread of its own for the console event. Returning FALSE passes the event
// on to the next handler.
BOOL WINAPI RemovePendingOnInterrupt(DWORD) {
  if (InterlockedCompareExchange(&gPendingArmed, 0, 1) == 1)
    DeleteFileA(gPendingPath);
  return FALSE; // the default handler ends the process
}

} // namespace

// The error code is read first, because FormatMessageA and LocalFree may change it. Trailing CR,
// LF, spaces and periods are cut, so "…specified.\r\n" ends "…specified" like strerror's text.
// When no text is found, the message is "system error" and the number.
std::string LastErrorText() {
  DWORD error = GetLastError();
  char *text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string message =
      length > 0 && text ? std::string(text, length) : "system error " + std::to_string(error);
  if (text)
    LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

// The attributes are the path's own, so a link to a directory carries both the directory and
// reparse-point bits. That is how a link is told apart from a real directory.
PathInfo Inspect(const std::string &path, bool followDirectoryLinks) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (IsMissing(GetLastError()))
      return {};
    throw PackError(path + ": " + LastErrorText());
  }
  bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    return {
        isLink && !followDirectoryLinks ? PathKind::LinkToDirectory : PathKind::Directory, 0, {}};
  // Opening follows a link to the file it leads to; size and identity are that file's.
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link whose target is missing is BrokenLink. A plain file that vanished between the two calls
  // raises instead.
  if (file == INVALID_HANDLE_VALUE) {
    if (isLink && IsMissing(GetLastError()))
      return {PathKind::BrokenLink, 0, {}};
    throw PackError(path + ": " + LastErrorText());
  }
  BY_HANDLE_FILE_INFORMATION information{};
  // A handle that is not FILE_TYPE_DISK (a device name), or a target that turns out to be a
  // directory, is reported as Other.
  bool known =
      GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) != 0;
  CloseHandle(file);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return {PathKind::Other, 0, {}};
  // Two 32-bit halves make one 64-bit value: high 1 and low 0 give 4294967296. The volume serial
  // and the file index identify the file, as st_dev and st_ino do on POSIX.
  std::uint64_t size =
      static_cast<std::uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  std::uint64_t index =
      static_cast<std::uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return {PathKind::File, size, {information.dwVolumeSerialNumber, index}};
}

std::vector<std::string> DirectoryNames(const std::string &path) {
  WIN32_FIND_DATAA found{};
  // When FindFirstFileA reports ERROR_FILE_NOT_FOUND for the "*" pattern, the directory has no
  // entries, and an empty list is returned.
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  std::vector<std::string> names;
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND)
      return names;
    throw PackError(path + ": cannot read directory: " + LastErrorText());
  }
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  } while (FindNextFileA(search, &found));
  // The loop ends when FindNextFileA fails, and ERROR_NO_MORE_FILES is the normal end. The code is
  // read before FindClose can change it, then SetLastError puts it back for LastErrorText.
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    throw PackError(path + ": cannot read directory: " + LastErrorText());
  }
  return names;
}

void File::Release(std::intptr_t handle) noexcept {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

File File::OpenForReading(const std::string &path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    throw PackError(path + ": cannot open: " + LastErrorText());
  return File(Stored(file), path);
}

std::size_t File::Read(std::uint8_t *buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    // Each call asks for at most 1 GiB so the count fits a DWORD. A short result is the end:
    // asking 4096 bytes of a 100-byte file gives 100, and no second call is made.
    DWORD step = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(NativeHandle(*this), buffer + done, step, &got, nullptr))
      throw PackError(path_ + ": cannot read: " + LastErrorText());
    done += got;
    if (got < step)
      break; // the end of the file
  }
  return done;
}

void File::Write(const std::uint8_t *data, std::size_t count) {
  while (count > 0) {
    DWORD step = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(NativeHandle(*this), data, step, &put, nullptr))
      throw PackError(path_ + ": cannot write: " + LastErrorText());
    // A successful write of zero bytes is reported as no space, so the loop cannot spin forever.
    if (put == 0)
      throw PackError(path_ + ": cannot write: no space");
    data += put;
    count -= put;
  }
}

std::uint64_t File::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(NativeHandle(*this), &size))
    throw PackError(path_ + ": " + LastErrorText());
  return static_cast<std::uint64_t>(size.QuadPart);
}

// handle_ is cleared before CloseHandle, so a failed close is never repeated by the destructor.
void File::Close() {
  if (handle_ == kNoHandle)
    return;
  HANDLE file = NativeHandle(*this);
  handle_ = kNoHandle;
  if (!CloseHandle(file))
    throw PackError(path_ + ": cannot write: " + LastErrorText());
}

std::optional<std::uint64_t> CopyInKernel(File &, File &, std::uint64_t) {
  return std::nullopt;
}

PendingFile::PendingFile(const std::string &target) : target_(target) {
  std::string directory = DirectoryOf(target);
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\' &&
      directory.back() != ':')
    directory += '\\';
  HANDLE file = INVALID_HANDLE_VALUE;
  // Names join the process id with the tick count plus the attempt. CREATE_NEW refuses an existing
  // name, so ERROR_FILE_EXISTS moves on to the next number, up to 1000 tries. Any other failure
  // stops at once, and LastErrorText still names it. FILE_SHARE_DELETE lets the handler's
  // DeleteFileA succeed while this handle is open.
  for (unsigned attempt = 0; attempt < 1000 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary_ = directory + ".kel_pack-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount() + attempt);
    file = CreateFileA(temporary_.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE)
    throw PackError(target + ": cannot create a file in " + directory + ": " + LastErrorText());
  file_ = File(Stored(file), target);
  // A path too long for gPendingPath is never armed, so an interrupt leaves that file behind.
  if (temporary_.size() < sizeof gPendingPath) {
    std::copy(temporary_.begin(), temporary_.end(), gPendingPath);
    gPendingPath[temporary_.size()] = '\0';
    InterlockedExchange(&gPendingArmed, 1);
    SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE);
  }
}

// Cleanup is disarmed first, even after a commit, so the handler and this destructor never both
// remove the file. The handle closes through the moved-out File before DeleteFileA, so the file is
// gone when this returns.
PendingFile::~PendingFile() {
  InterlockedExchange(&gPendingArmed, 0);
  SetConsoleCtrlHandler(RemovePendingOnInterrupt, FALSE);
  if (committed_)
    return;
  if (file_.IsOpen()) {
    File discarded = std::move(file_);
  }
  DeleteFileA(temporary_.c_str());
}

void PendingFile::Commit() {
  bool replacing = GetFileAttributesA(target_.c_str()) != INVALID_FILE_ATTRIBUTES;
  // Only a replacement is flushed before the move, as the header describes. The handle is closed
  // before MoveFileExA runs, and MOVEFILE_WRITE_THROUGH waits for the move itself to reach the
  // disk.
  if (replacing && !FlushFileBuffers(NativeHandle(file_)))
    throw PackError(target_ + ": cannot write: " + LastErrorText());
  file_.Close();
  if (!MoveFileExA(temporary_.c_str(), target_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw PackError(target_ + ": cannot replace: " + LastErrorText());
  committed_ = true;
}

// No link is resolved here; the archive path is used as given.
std::string ResolveArchivePath(const std::string &archive) {
  return archive;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console, so standard error redirected to a file or pipe
  // counts as no terminal.
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Binary mode stops the C runtime from turning each "\n" into "\r\n".
void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

} // namespace kel::pack
