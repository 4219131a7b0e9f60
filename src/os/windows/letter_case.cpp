// Upper case on Windows: the name converted to UTF-16, mapped by LCMapStringEx in the invariant
// locale (one unit for one, as a file system that ignores letter case compares names), and
// converted back.
#include "os/letter_case.h"

#include <windows.h>

#include <vector>

namespace kel::os {

std::optional<std::string> UpperCaseUtf8(std::string_view utf8) {
  if (utf8.empty())
    return std::string();
  const int size = static_cast<int>(utf8.size());
  const int units =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (units <= 0)
    return std::nullopt;
  std::vector<wchar_t> wide(static_cast<std::size_t>(units));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), units);
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), units, wide.data(), units,
                    nullptr, nullptr, 0) != units)
    return std::nullopt;
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string upper(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, upper.data(), bytes, nullptr, nullptr);
  return upper;
}

} // namespace kel::os
