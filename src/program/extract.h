// Reading one archive: "VXBG", a signed 32-bit directory length, the directory (entries of a
// NUL-terminated name and a signed 32-bit size, filling it exactly), then the members' bytes back
// to back, all little-endian. Selected members are written to files of their stored names.
#pragma once

#include "runtime/file_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel {

inline constexpr std::uint32_t kArchiveMagic = 0x47425856; // "VXBG"
inline constexpr int kNameColumn = 70;                     // the status starts after it

// Extracts the members of `ArchiveStream` (open at position 0) that match a mask of `MaskList`,
// one console line each. A damaged archive costs one message line; run-time errors propagate.
void ExtractArchive(FileStream &ArchiveStream, const std::vector<std::string> &MaskList);

} // namespace kel
