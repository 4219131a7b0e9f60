// What makes a stored name extract differently elsewhere: letter case, which Windows ignores,
// and the length of path Windows takes. `check` reports it for an archive's names, and create and
// update for the names they are about to store.
#pragma once

#include "pack/archive_writer.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

// The longest name Windows extracts without the long-path form: with the shortest directory
// before it ("C:\") and the terminating NUL, 256 characters fill the 260 that it takes.
inline constexpr std::size_t kWindowsLongestName = 256;

// The name as a file system that ignores letter case compares it: upper case by the system's
// mapping where the name is valid UTF-8, only the ASCII letters otherwise.
std::string Folded(std::string_view name);

// "too long for Windows (N characters, more than 256)" for a name longer than kWindowsLongestName,
// empty for another. Windows counts UTF-16 units where the name is valid UTF-8; in another name
// each byte counts (a byte of a one-byte code page is one character).
std::string TooLongForWindows(std::string_view name);

// Reports each name among `members` that would not extract as stored on every system, for the
// members read from files (the ones create and update add; a kept member is check's concern):
// a name that Windows refuses, one longer than kWindowsLongestName, one that differs only in
// letter case from another member's, a file where another member needs a directory (or one of a
// name that differs only in letter case). Each is a warning, or with `portable` an error; a file
// where another member needs a directory is always an error. Each goes to `diagnostics`.
void CheckStoredNames(const std::vector<Member> &members, bool portable, Diagnostics &diagnostics);

} // namespace kel::pack
