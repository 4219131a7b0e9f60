// Shell-style patterns of the PATTERNs of list, extract and delete and of --exclude, matched
// against the paths that extraction writes members to, and against their last components, the
// way a shell matches file names.
#pragma once

#include <string>
#include <string_view>

namespace kel::pack {

// True when `pattern` matches all of `name`, as fnmatch(3) with FNM_PATHNAME matches in a UTF-8
// locale. `*` matches any run of characters without '/', `?` one character other than '/',
// `[...]` one character of the set (ranges such as `a-z` by code point, `!` or `^` first for the
// characters not in it, a `]` first taken as itself, `\` taking the next character as itself),
// and `\` takes the next character as itself. A character is a valid UTF-8 sequence, or one byte
// where the bytes are not valid UTF-8. A `[` without its `]` is an ordinary character.
bool MatchesPattern(std::string_view pattern, std::string_view name);

// True when `pattern` matches all of `name` or all of its last component.
bool MatchesNameOrLastPart(std::string_view pattern, std::string_view name);

// A pattern without the '/' at its end, as a shell completes a directory, and whether there was
// one: such a pattern matches directories only, never a plain file.
struct Trimmed {
  std::string_view pattern;
  bool directoriesOnly = false;
};
Trimmed TrimDirectorySlash(std::string_view pattern);

// True when --exclude `pattern` leaves out the walked file or directory stored as `name`
// (`directory` tells which it is): the pattern matches the name or its last component, and when
// it ends in '/' the entry is a directory.
bool ExcludesWalked(std::string_view pattern, std::string_view name, bool directory);

// True when `pattern` selects the member whose path is `path`: it matches the path or the path of
// a directory that holds the member, by MatchesNameOrLastPart. So "doc/zstd" and "zstd" select
// every member under doc/zstd, and "*.gz" a member "doc/NEWS.gz". A pattern that ends in '/'
// selects only through a directory: "doc/" selects "doc/x", never a member "doc".
bool SelectsMember(std::string_view pattern, std::string_view path);

// `text` with each '\' written as '/' where '\' separates the parts of a path (Windows), so that a
// PATTERN, --exclude or --mask typed with either separator reads as typed with '/'; a '\' then
// escapes nothing. Elsewhere `text` as it is.
std::string WithSystemSeparators(std::string_view text);

// The path that extraction writes the member stored as `name` to, as patterns see it: every '\'
// is a '/', on every system (kel_unpack and extract read a stored '\' as a separator).
std::string ExtractedPath(std::string_view name);

} // namespace kel::pack
