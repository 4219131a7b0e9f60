// Which stored member names may be written, and the path each is written to. An archive must not
// be able to write outside the current directory tree, so absolute names, drive prefixes and ".."
// components are refused rather than rewritten. Windows also refuses ':' anywhere (a drive or a
// stream), the bytes it cannot hold in a name (those below 0x20 and < > " | ? *), device names
// such as CON or LPT1 in any component, with or without an extension, and a component that ends
// in a dot or a blank (other than "."), which Windows would write under another name.
#pragma once

#include "os/files.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

enum class PathRules { Posix, Windows };

inline constexpr PathRules kHostPathRules = os::kWindows ? PathRules::Windows : PathRules::Posix;

// True where a '\' in a file's name is a byte of that name (POSIX): stored, kel_unpack would read
// it as a directory separator. On Windows it separates directories already.
constexpr bool BackslashIsPartOfNames(PathRules rules = kHostPathRules) {
  return rules == PathRules::Posix;
}

// The length of a drive prefix ("C:") at the start of a path where the rules know drives
// (Windows); 0 for none.
constexpr std::size_t DrivePrefixLength(std::string_view path, PathRules rules = kHostPathRules) {
  return rules == PathRules::Windows && path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

// The path to create for a stored name, or nothing when the name is unsafe. On POSIX a '\' in
// the name is a directory separator and becomes '/'; on Windows the name is used unchanged.
std::optional<std::string> MemberPath(std::string_view storedName,
                                      PathRules rules = kHostPathRules);

} // namespace kel
