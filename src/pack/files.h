// kel_pack's use of the system's files: the calls of os/ with their failures turned into a
// PackError whose text names the file and the cause in words.
#pragma once

#include "os/files.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

// A failure that ends the command: its text is printed after "kel_pack: ".
class PackError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A path or name as kel_pack's messages show it: control bytes, C1 controls and (where it is no
// directory separator) '\' escaped, as `list` shows stored names.
std::string Shown(std::string_view path);

// "<path>: <doing>: <the system's text>", or "<path>: <the system's text>" when `doing` is empty.
[[noreturn]] void Fail(const std::string &path, const std::string &doing, os::Error error);

// Opens a file for reading without waiting for a pipe; `info` tells what was opened.
os::File OpenInput(const std::string &path, os::FileInfo &info);
// Up to `count` bytes; fewer when the file ends first.
std::size_t ReadInput(const os::File &file, const std::string &path, std::uint8_t *buffer,
                      std::size_t count);
// Up to `count` bytes of a stream (a pipe, a terminal), which may come in several parts; fewer
// only when it ends.
std::size_t ReadStream(const os::File &file, const std::string &path, std::uint8_t *buffer,
                       std::size_t count);
void WriteOutput(os::Handle file, const std::string &path, const std::uint8_t *data,
                 std::size_t count);
std::uint64_t SizeOf(const os::File &file, const std::string &path);
// What `path` is; see os::InspectPath.
os::FileInfo Inspect(const std::string &path, bool followDirectoryLinks);
// The names in a directory, in no particular order, without "." and "..".
std::vector<std::string> DirectoryNames(const std::string &path);

} // namespace kel::pack
