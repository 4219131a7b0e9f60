// The pending file on Windows: a new name beside the target, opened with delete sharing so that
// the console control handler can remove it when Ctrl-C or the closing of the console ends the
// process (the removal takes effect when the process's handle closes).
#include "os/files.h"
#include "os/windows/internal.h"

#include <algorithm>
#include <random>
#include <windows.h>

namespace kel::os {

namespace {

std::string DirectoryOf(const std::string &path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos)
    return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
  return path.substr(0, separator + 1);
}

// The pending file's path in the system's form, copied where the handler, which runs on a thread
// of its own, reads it without allocating.
wchar_t gPendingPath[32768];
volatile LONG gPendingArmed = 0;

BOOL WINAPI RemovePendingOnInterrupt(DWORD) {
  if (InterlockedCompareExchange(&gPendingArmed, 0, 1) == 1)
    DeleteFileW(gPendingPath);
  return FALSE; // the default handler ends the process
}

} // namespace

std::string NewTemporaryName(const std::string &prefix) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mt19937 generator(std::random_device{}() ^ GetCurrentProcessId() ^ GetTickCount());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = prefix + std::string(kPendingPrefix);
  for (std::size_t i = 0; i < kPendingRandomLength; ++i)
    name += kLetters[pick(generator)];
  return name;
}

void RemoveOnInterrupt(const std::string &path) {
  const std::wstring wide = WidePath(path);
  if (wide.size() >= std::size(gPendingPath))
    return; // too long for the handler's copy: left as a killed run leaves it
  InterlockedExchange(&gPendingArmed, 0);
  std::copy(wide.begin(), wide.end(), gPendingPath);
  gPendingPath[wide.size()] = L'\0';
  InterlockedExchange(&gPendingArmed, 1);
  SetConsoleCtrlHandler(RemovePendingOnInterrupt, TRUE);
}

void KeepOnInterrupt() {
  InterlockedExchange(&gPendingArmed, 0);
  SetConsoleCtrlHandler(RemovePendingOnInterrupt, FALSE);
}

Error PendingFile::Create(const std::string &target) {
  target_ = target;
  directory_ = DirectoryOf(target);
  std::string prefix = directory_;
  if (!prefix.empty() && prefix.back() != '/' && prefix.back() != '\\' && prefix.back() != ':')
    prefix += '\\';
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string name;
  for (unsigned attempt = 0; attempt < 1000 && file == INVALID_HANDLE_VALUE; ++attempt) {
    name = NewTemporaryName(prefix);
    file = CreateFileW(WidePath(name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
      break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    directory_ = prefix;
    return static_cast<Error>(GetLastError());
  }
  temporary_ = name;
  file_ = File(reinterpret_cast<Handle>(file));
  RemoveOnInterrupt(temporary_);
  return 0;
}

PendingFile::~PendingFile() {
  if (temporary_.empty())
    return;
  KeepOnInterrupt();
  if (committed_)
    return;
  file_.Close();
  DeleteFileW(WidePath(temporary_).c_str());
}

PendingFile::Failure PendingFile::Commit(File *held) {
  if (held != nullptr)
    held->Close();
  bool replacing = GetFileAttributesW(WidePath(target_).c_str()) != INVALID_FILE_ATTRIBUTES;
  if (replacing && !FlushFileBuffers(reinterpret_cast<HANDLE>(file_.Get())))
    return {static_cast<Error>(GetLastError()), "write"};
  if (Error error = file_.Close())
    return {error, "write"};
  // Another process that opens the target for a moment (a run of kel_pack trying its lock, a
  // reader) refuses the rename while it holds it: tried again for up to two seconds.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(WidePath(temporary_).c_str(), WidePath(target_).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      break;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 100)
      return {static_cast<Error>(error), "replace"};
    Sleep(20);
  }
  committed_ = true;
  return {};
}

} // namespace kel::os
