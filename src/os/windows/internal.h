// What the Windows files of the system layer share: the names of temporary files, and their
// removal when Ctrl-C or the closing of the console ends the process; what a member's path reaches.
#pragma once

#include "os/files.h"

#include <span>
#include <string>
#include <string_view>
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

// The conversions of names between a code page and UTF-16. `strict` refuses bytes that are not
// valid in the code page; FromWide refuses a character the code page lacks (no best-fit letter).
bool ToWide(std::string_view text, unsigned codePage, bool strict, std::wstring &wide);
bool FromWide(std::wstring_view wide, unsigned codePage, std::string &text);

// The code page of the narrow paths this layer takes (CP_ACP or CP_UTF8).
unsigned PathCodePage();

// A narrow name as the system holds it (UTF-16), from the process's code page of paths, and back.
std::wstring WideName(std::string_view name);
std::string NarrowName(std::wstring_view name);
// A path for a file-system call: converted, and given the long form where it needs it.
std::wstring WidePath(const std::string &path);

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
