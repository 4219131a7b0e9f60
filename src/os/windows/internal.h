// What the Windows files of the system layer share: the names of temporary files, and their
// removal when Ctrl-C or the closing of the console ends the process.
#pragma once

#include <string>

namespace kel::os {

// A name for a new temporary file: `prefix` (a directory with its separator, or empty), then the
// pending prefix and six random letters or digits, as IsPendingFileName knows them, so that a walk
// recognises a file a killed run left behind.
std::string NewTemporaryName(const std::string &prefix);

// Arms the console control handler to remove the file at `path` when Ctrl-C or the closing of the
// console ends the process; the file must be open with delete sharing for the removal to succeed.
// One file at a time: arming again replaces the path.
void RemoveOnInterrupt(const std::string &path);
// Disarms it again (the file was renamed or removed).
void KeepOnInterrupt();

} // namespace kel::os
