// `kel_pack list`: the members of an archive, one line each, as the reader finds them.
#pragma once

#include "os/charset.h"
#include "pack/archive_reader.h"
#include "pack/options.h"
#include "pack/selection.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace kel::pack {

// Writes one line per member to `out` as the member is read, in the `form` asked for:
//  - Lines: "size offset name", sizes and offsets right-aligned, then the count and the total;
//  - Names: the name alone;
//  - Null: the name's bytes unescaped, each followed by a NUL instead of a line end;
//  - Json: one JSON object ({"name":...,"size":...,"offset":...}, see JsonMember).
// With a `selection`, only the members it selects (and their count and total). An archive with
// no size of its own (a pipe, a terminal) is read to its end. For a damaged archive, the members
// read before the damage are listed, no total, and the damage is returned. Names are those this
// system gives them (`charset`), or the stored bytes where those are not valid in it, escaped as
// ShownName escapes them (Lines, Names), as JsonMember writes them (Json) or not at all (Null).
// Stops early when `out` fails (the caller sees its error indicator). Raises PackError when the
// file cannot be opened or read. (The form Sha256 is ListChecksums'.)
Damage ListArchive(const std::string &archive, std::FILE *out, const os::NameCharset &charset,
                   Selection *selection = nullptr, ListForm form = ListForm::Lines);

// The JSON object of a member, with its line end: {"name":"NAME","size":N,"offset":N}. The name
// is a JSON string of the name's characters; a name that is not valid UTF-8 has U+FFFD in the
// place of each byte that is no part of a valid sequence, and is carried whole in one more
// member, "name_hex", its bytes as pairs of lower-case hex digits, after "name". Control
// characters, C1 controls, '"' and '\' are escaped as \uXXXX or as JSON's short escapes.
std::string JsonMember(std::string_view name, std::uint64_t size, std::uint64_t offset);

} // namespace kel::pack
