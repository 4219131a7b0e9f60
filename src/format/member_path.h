// Which stored member names may be written, and the path each is written to. An archive must not
// be able to write outside the current directory tree, so absolute names, drive prefixes and ".."
// components are refused rather than rewritten. Windows also refuses ':' anywhere (a drive or a
// stream), the bytes it cannot hold in a name (those below 0x20 and < > " | ? *), device names
// such as CON or LPT1 in any component, with or without an extension, and a component that ends
// in a dot or a blank (other than "."), which Windows would write under another name.
#pragma once

#include "os/files.h"

#include <optional>
#include <string>
#include <string_view>

namespace kel {

enum class PathRules { Posix, Windows };

inline constexpr PathRules kHostPathRules = os::kWindows ? PathRules::Windows : PathRules::Posix;

// The path to create for a stored name, or nothing when the name is unsafe. On POSIX a '\' in
// the name is a directory separator and becomes '/'; on Windows the name is used unchanged.
std::optional<std::string> MemberPath(std::string_view storedName,
                                      PathRules rules = kHostPathRules);

} // namespace kel
