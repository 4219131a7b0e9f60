// Reading one archive (format in archive_format.h). Selected members are written to files of
// their stored names.
#pragma once

#include "format/archive_format.h"
#include "program/runtime/file_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kel {

inline constexpr int kNameColumn = 70; // the status of a member line starts after it

// Extracts the members of `ArchiveStream` (open at position 0) that match a mask of `MaskList`,
// one console line each. A damaged archive costs one message line; run-time errors propagate.
void ExtractArchive(FileStream &ArchiveStream, const std::vector<std::string> &MaskList);

} // namespace kel
