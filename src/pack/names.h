// Stored names as kel_pack shows them in listings and messages (paths in messages are shown by
// Shown, format/printable.h, as Showing::Escaped), and the words for counts.
#pragma once

#include "os/charset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel::pack {

// The name a stored name has on this system, converted from the archive's `charset` into
// `buffer`; the stored bytes themselves where they are not valid in it.
std::string_view SystemName(const os::NameCharset &charset, std::string_view stored,
                            std::string &buffer);

// A stored name as it is shown: control bytes and C1 controls, which could steer a terminal,
// become "\xHH", and '\' becomes "\\", so that two different names never look alike.
std::string ShownName(std::string_view name);

// The stored name that ShownName shows as `shown`: "\\" is a '\', "\xHH" the byte HH (either case
// of hex digit), every other byte itself. Nothing when a '\' is followed by anything else, so
// that a name is never guessed.
std::optional<std::string> NameShownAs(std::string_view shown);

// A stored name in double quotes, as ShownName shows it.
std::string Quoted(std::string_view name);

// "1 byte", "2 bytes": the count with the word that fits it.
std::string Plural(std::uint64_t count, const char *one, const char *many);

} // namespace kel::pack
