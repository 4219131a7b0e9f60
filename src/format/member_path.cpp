// The safety check of stored member names.
#include "format/member_path.h"

#include <algorithm>
#include <array>

namespace kel {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-9 and LPT1-9 name devices whatever follows their
// first dot, and Windows drops trailing blanks before it. It also takes the superscript digits
// 1, 2 and 3 of its ANSI code page (0xB9, 0xB2, 0xB3) after COM and LPT.
bool IsDeviceName(std::string_view component) {
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  if (std::any_of(kNames.begin(), kNames.end(),
                  [base](std::string_view name) { return EqualsIgnoringCase(base, name); }))
    return true;
  if (base.size() != 4 || !(EqualsIgnoringCase(base.substr(0, 3), "COM") ||
                            EqualsIgnoringCase(base.substr(0, 3), "LPT")))
    return false;
  unsigned char digit = static_cast<unsigned char>(base[3]);
  return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// "..", and on Windows any run of dots and blanks holding two dots, which it reads as "..".
bool IsParentComponent(std::string_view component, PathRules rules) {
  if (rules == PathRules::Posix)
    return component == "..";
  return std::count(component.begin(), component.end(), '.') >= 2 &&
         component.find_first_not_of(". ") == std::string_view::npos;
}

// A byte that Windows cannot hold in a name: the controls below 0x20 and < > " | ? *. ':' is
// refused for the whole name, since it also makes a drive or a stream.
bool IsReservedOnWindows(char c) {
  return static_cast<unsigned char>(c) < 0x20 ||
         std::string_view("<>\"|?*").find(c) != std::string_view::npos;
}

// A component ending in a dot or a blank, which Windows would store without them ("x." as "x",
// "x " as "x"), so that it reaches another file than the one named. "." itself is the current
// directory, which Windows reads as every system does.
bool IsRenamedOnWindows(std::string_view component) {
  return !component.empty() && component != "." &&
         (component.back() == '.' || component.back() == ' ');
}

} // namespace

std::optional<std::string> MemberPath(std::string_view storedName, PathRules rules) {
  std::string path(storedName);
  std::string unified = path;
  std::replace(unified.begin(), unified.end(), '\\', '/');
  if (rules == PathRules::Posix)
    path = unified;

  if (!unified.empty() && unified[0] == '/')
    return std::nullopt;
  if (unified.size() >= 2 && IsAsciiLetter(unified[0]) && unified[1] == ':')
    return std::nullopt;
  if (rules == PathRules::Windows &&
      (unified.find(':') != std::string::npos ||
       std::any_of(unified.begin(), unified.end(), IsReservedOnWindows)))
    return std::nullopt;

  std::string_view rest = unified;
  while (true) {
    std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    if (IsParentComponent(component, rules))
      return std::nullopt;
    if (rules == PathRules::Windows && (IsDeviceName(component) || IsRenamedOnWindows(component)))
      return std::nullopt;
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  return path;
}

} // namespace kel
