// The members that `list`, `extract` and `delete` take: those a PATTERN or a --mask MASK selects,
// or every member when neither is given.
#pragma once

#include "pack/diagnostics.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

class Selection {
public:
  Selection() = default;
  // A PATTERN selects a member when it matches the path extraction writes the member to
  // (ExtractedPath), or a directory holding it, as SelectsMember matches, and also when it is the
  // member's name as list shows it (NameShownAs); a MASK selects as kel_unpack selects
  // (MatchMask), against that path too. An EXCLUDE pattern leaves out what it would select,
  // whatever else selects it. On Windows a '\' in all of them separates parts as a '/' does
  // (WithSystemSeparators). `exact` are names that select exactly the member of that name (delete
  // gives a stored name so); they count as matched.
  Selection(const std::vector<std::string> &patterns, const std::vector<std::string> &masks,
            const std::vector<std::string> &excludes = {},
            const std::vector<std::string> &exact = {});

  // Whether the member of this name (as this system calls it) is selected; notes each PATTERN and
  // MASK that selects it. An excluded name counts for no PATTERN or MASK.
  bool Selects(std::string_view name);
  // The PATTERNs and MASKs, as given, that have selected nothing so far; each once.
  std::vector<std::string> Unmatched() const;

private:
  enum class Kind { Pattern, Mask, Exact };
  struct Rule {
    std::string given;
    std::string pattern; // a PATTERN or MASK with '\' as '/' on Windows; an exact name
    std::optional<std::string> shownAs; // a PATTERN read as list shows a name
    Kind kind = Kind::Pattern;
    bool matched = false;
  };
  std::vector<Rule> rules_;
  std::vector<std::string> excludes_;
};

// Reports each PATTERN and MASK that selected nothing in `archive`, an error "ARCHIVE: no member
// matches PATTERN"; the count of them.
std::size_t ReportUnmatched(const std::string &archive, const Selection &selection,
                            Diagnostics &diagnostics);

} // namespace kel::pack
