// What the reading of a command line does the same for every program's table: how near a slip is
// to a word, and the words of its problems.
#include "cli/options.h"

#include <algorithm>
#include <bit>

namespace kel::cli {

// Fills a row-major table in which at(i, j) is the distance between the first i bytes of a and the
// first j bytes of b; the first row and column count pure insertions and deletions. For example,
// "ab" against "ba" gives 1, through the swap case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t & { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i)
    at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j)
    at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      at(i, j) = std::min(
          {at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of two neighbouring bytes costs one edit, found two rows and two columns back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
    }
  return at(a.size(), b.size());
}

bool Near(std::string_view typed, std::string_view word) {
  // The limit is a third of the word's length, and never below 1: "exclude" (7 bytes) allows 2
  // edits, "mask" allows 1.
  return EditDistance(typed, word) <= std::max<std::size_t>(1, word.size() / 3);
}

namespace {

// `spelled` in the program's quotes, shown as its messages show the user's text.
std::string Quoted(const Wording &wording, std::string_view spelled) {
  std::string quoted(1, wording.quote);
  quoted += Shown(spelled, wording.showing);
  quoted += wording.quote;
  return quoted;
}

} // namespace

std::string UnknownOption(const Wording &wording, std::string_view spelled,
                          const std::string &nearest) {
  std::string problem = "unknown option " + Quoted(wording, spelled);
  // An empty nearest means no option was near enough, so no guess is added.
  if (!nearest.empty())
    problem += " (did you mean " + nearest + "?)";
  return problem;
}

std::string OtherCommandsOption(const Wording &wording, std::string_view spelled,
                                unsigned itsCommands, unsigned commands) {
  const std::string shown = Shown(spelled, wording.showing);
  // countr_zero picks the lowest set bit, so itsCommands 0b0110 names commands[1]; the mask must
  // hold at least one bit.
  if (wording.namesItsCommand)
    return shown + " is an option of " +
           wording.commands[static_cast<std::size_t>(std::countr_zero(itsCommands))];
  return shown + " is not an option of " +
         wording.commands[static_cast<std::size_t>(std::countr_zero(commands))];
}

std::string AmbiguousOption(const Wording &wording, std::string_view spelled,
                            const std::string &candidates) {
  // The candidates come already joined with ", " by the caller.
  return "option " + Quoted(wording, spelled) + " is ambiguous (" + candidates + ")";
}

} // namespace kel::cli
