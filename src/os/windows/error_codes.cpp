// GetLastError codes in words and as the numbers of the run-time error report.
#include "os/files.h"

#include "os/windows/internal.h"

#include <windows.h>

namespace kel::os {

std::string ErrorText(Error error) {
  // In the code page of the program's other text, as its names are.
  wchar_t *text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  std::string message = length > 0 && text ? NarrowName(std::wstring_view(text, length))
                                           : "system error " + std::to_string(error);
  if (text)
    LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message;
}

bool IsOutOfSpace(Error error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool IsAlreadyThere(Error error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

bool IsInUse(Error error) {
  return error == ERROR_SHARING_VIOLATION;
}

// 2, 3, 4 and 5 mean the same on both sides; a full disk is 101.
int InOutCode(Error error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_TOO_MANY_OPEN_FILES:
  case ERROR_ACCESS_DENIED:
    return error;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:
    return 101;
  default:
    return 0;
  }
}

} // namespace kel::os
