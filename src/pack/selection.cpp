// Selecting members by PATTERN and by MASK. Every rule is tried on every member, so that each one
// that selects something is known at the end.
#include "pack/selection.h"

#include "format/masks.h"
#include "format/printable.h"
#include "pack/diagnostics.h"
#include "pack/names.h"
#include "pack/patterns.h"

#include <algorithm>

namespace kel::pack {

Selection::Selection(const std::vector<std::string> &patterns,
                     const std::vector<std::string> &masks,
                     const std::vector<std::string> &excludes,
                     const std::vector<std::string> &exact) {
  for (const std::string &exclude : excludes)
    excludes_.push_back(WithSystemSeparators(exclude));
  for (const std::string &name : exact)
    rules_.push_back({name, name, std::nullopt, Kind::Exact, true});
  for (const std::string &pattern : patterns)
    rules_.push_back(
        {pattern, WithSystemSeparators(pattern), NameShownAs(pattern), Kind::Pattern, false});
  for (const std::string &mask : masks)
    rules_.push_back({mask, WithSystemSeparators(mask), std::nullopt, Kind::Mask, false});
}

bool Selection::Selects(std::string_view name) {
  // The path extraction writes, made only when a rule matches against it (a delete of names
  // spelled exactly compares the names alone, over every member of the archive).
  std::string path;
  bool made = false;
  auto extracted = [&]() -> const std::string & {
    if (!made)
      path = ExtractedPath(name);
    made = true;
    return path;
  };
  for (const std::string &exclude : excludes_)
    if (SelectsMember(exclude, extracted()))
      return false;
  if (rules_.empty())
    return true;
  bool selected = false;
  for (Rule &rule : rules_) {
    if (rule.matched && selected)
      continue; // nothing more to learn from it
    bool selects = false;
    switch (rule.kind) {
    case Kind::Exact:
      selects = name == rule.pattern;
      break;
    case Kind::Mask:
      selects = MatchMask(extracted(), rule.pattern);
      break;
    case Kind::Pattern:
      selects = SelectsMember(rule.pattern, extracted()) || name == rule.shownAs;
      break;
    }
    if (selects) {
      rule.matched = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> Selection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (const Rule &rule : rules_)
    if (!rule.matched &&
        std::find(unmatched.begin(), unmatched.end(), rule.given) == unmatched.end())
      unmatched.push_back(rule.given); // once, though given twice
  return unmatched;
}

std::size_t ReportUnmatched(const std::string &archive, const Selection &selection,
                            Diagnostics &diagnostics) {
  const std::vector<std::string> unmatched = selection.Unmatched();
  for (const std::string &given : unmatched)
    diagnostics.Error(archive, "no member matches " + Shown(given, Showing::Escaped));
  return unmatched.size();
}

} // namespace kel::pack
