// Names in upper case as the system maps letters, so that names that a file system which ignores
// letter case takes for one can be found. The name is UTF-8, whatever its source.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel::os {

// `utf8` with each character mapped to upper case by the system's simple mapping, one character
// for one (POSIX: towupper in the C.UTF-8 locale, ASCII only where the system has none; Windows:
// LCMapStringEx in the invariant locale, as it maps each UTF-16 unit). Nothing when `utf8` is not
// valid UTF-8 (an overlong form, a surrogate, a value past U+10FFFF, a sequence cut short).
std::optional<std::string> UpperCaseUtf8(std::string_view utf8);

} // namespace kel::os
