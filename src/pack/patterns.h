// Shell-style patterns of `kel_pack create --exclude` and of the PATTERNs of list and extract,
// matched against stored names and their last components the way a shell matches file names.
#pragma once

#include <string>
#include <string_view>

namespace kel::pack {

// True when `pattern` matches all of `name`. `*` matches any run of bytes without '/', `?` one
// byte other than '/', `[...]` one byte of the set (ranges such as `a-z`, `!` or `^` first for
// the bytes not in it, a `]` first taken as itself), and `\` takes the next byte as itself. A
// `[` without its `]` is an ordinary byte.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// True when `pattern` matches all of `name` or all of its last component: how --exclude tells
// a walked file or directory to leave out.
bool MatchesNameOrLastPart(std::string_view pattern, std::string_view name);

// True when `pattern` selects the member stored as `name`: it matches the name or the name of a
// directory that holds the member, by MatchesNameOrLastPart. So "doc/zstd" and "zstd" select
// every member under doc/zstd, and "*.gz" a member "doc/NEWS.gz".
bool SelectsMember(std::string_view pattern, std::string_view name);

// `text` with each '\' written as '/' where '\' separates the parts of a path (Windows), so that a
// PATTERN, --exclude or --mask typed with either separator reads as typed with '/', and a stored
// name with '\' as kel_unpack extracts it; a '\' then escapes nothing. Elsewhere `text` as it is.
std::string WithSystemSeparators(std::string_view text);

} // namespace kel::pack
