// What the Windows files of the system layer share: the names of temporary files, and their
// removal when Ctrl-C or the closing of the console ends the process; what a member's path reaches.
#pragma once

#include "os/files.h"

#include <span>
#include <string>
#include <windows.h>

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

// What InspectHandle tells of a file on a disk whose full information the system refuses: Wine
// gives a standard stream that a POSIX parent opened its file index but neither its volume
// (volume 0 here) nor the rest of that information.
bool InspectByFileId(HANDLE file, FileInfo &info);

// What CreateMember and MemberFile::Begin find at a member's path before they write anything: a
// file in `protect` (the path itself, or what a link there leads to) gives ERROR_SHARING_VIOLATION,
// as the system's own refusal of an open file does; a file that `written` names (the path itself:
// a link there is replaced, not written through) gives kWrittenUnderOtherName; anything else, or
// nothing, 0.
Error CheckMemberTarget(const std::string &path, std::span<const FileId> protect,
                        const WrittenUnderOtherName &written);

} // namespace kel::os
