// Selecting members by PATTERN and by MASK. Every rule is tried on every member, so that each one
// that selects something is known at the end.
#include "pack/selection.h"

#include "format/masks.h"
#include "pack/errors.h"
#include "pack/names.h"
#include "pack/patterns.h"

namespace kel::pack {

Selection::Selection(const std::vector<std::string> &patterns,
                     const std::vector<std::string> &masks,
                     const std::vector<std::string> &excludes) {
  for (const std::string &exclude : excludes)
    excludes_.push_back(WithSystemSeparators(exclude));
  for (const std::string &pattern : patterns) {
    // "doc/zstd/", as a shell completes a directory, is the directory.
    const std::string separated = WithSystemSeparators(pattern);
    std::string_view trimmed = separated;
    while (trimmed.size() > 1 && trimmed.back() == '/')
      trimmed.remove_suffix(1);
    rules_.push_back({pattern, std::string(trimmed), false, false});
  }
  for (const std::string &mask : masks)
    rules_.push_back({mask, WithSystemSeparators(mask), true, false});
}

bool Selection::Selects(std::string_view storedName) {
  const std::string name = WithSystemSeparators(storedName);
  for (const std::string &exclude : excludes_)
    if (SelectsMember(exclude, name))
      return false;
  if (rules_.empty())
    return true;
  bool selected = false;
  for (Rule &rule : rules_) {
    if (rule.matched && selected)
      continue; // nothing more to learn from it
    if (rule.isMask ? MatchMask(name, rule.pattern) : SelectsMember(rule.pattern, name)) {
      rule.matched = true;
      selected = true;
    }
  }
  return selected;
}

std::vector<std::string> Selection::Unmatched() const {
  std::vector<std::string> unmatched;
  for (const Rule &rule : rules_)
    if (!rule.matched)
      unmatched.push_back(rule.given);
  return unmatched;
}

bool ReportUnmatched(const std::string &archive, const Selection &selection) {
  const std::vector<std::string> unmatched = selection.Unmatched();
  for (const std::string &given : unmatched)
    Report(PackError(archive, "no member matches " + Shown(given)));
  return unmatched.empty();
}

} // namespace kel::pack
