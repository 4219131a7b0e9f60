// The members that `list` and `extract` take: those a PATTERN or a --mask MASK selects, or every
// member when neither is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

class Selection {
public:
  Selection() = default;
  // A PATTERN selects a member whose stored name, or a directory holding it, matches it as
  // --exclude matches (SelectsMember); a MASK selects as kel_unpack selects (MatchMask). An
  // EXCLUDE pattern leaves out what it would select, whatever else selects it. On Windows a '\'
  // separates parts as a '/' does, in all of them and in the stored names (WithSystemSeparators).
  Selection(const std::vector<std::string> &patterns, const std::vector<std::string> &masks,
            const std::vector<std::string> &excludes = {});

  // Whether `name` is selected; notes each PATTERN and MASK that selects it. An excluded name
  // counts for no PATTERN or MASK.
  bool Selects(std::string_view name);
  // The PATTERNs and MASKs, as given, that have selected nothing so far.
  std::vector<std::string> Unmatched() const;

private:
  struct Rule {
    std::string given;
    std::string pattern; // a PATTERN without the '/' at its end, a MASK; '\' as '/' on Windows
    bool isMask = false;
    bool matched = false;
  };
  std::vector<Rule> rules_;
  std::vector<std::string> excludes_;
};

// Reports each PATTERN and MASK that selected nothing in `archive` on standard error, "kel_pack:
// ARCHIVE: no member matches PATTERN"; false when there was one.
bool ReportUnmatched(const std::string &archive, const Selection &selection);

} // namespace kel::pack
