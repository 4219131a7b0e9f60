// The encoder's parses: which literals and matches code a segment. The greedy and lazy parses look
// each position's longest match up in the hash chains as they go; the optimal parse finds every
// position's matches once (in the binary trees), prices each symbol by a block's statistics and
// takes the cheapest path through the positions, pass after pass.
#pragma once

#include "codec/encoder_options.h"
#include "codec/match_finders.h"
#include "codec/stream_writer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::encoder {

// The input is coded in segments of this many positions at the most (encoder.cpp), and a parse
// never covers more.
inline constexpr std::size_t kSegmentSize = std::size_t{1} << 20;

// The matches of every position of one segment.
struct SegmentMatches {
  std::int64_t start = 0;
  std::vector<std::uint32_t> first; // per position, index of its first match; one extra at the end
  std::vector<Match> matches;

  std::span<const Match> At(std::int64_t pos) const {
    const std::size_t i = static_cast<std::size_t>(pos - start);
    return {matches.data() + first[i], matches.data() + first[i + 1]};
  }
};

// Greedy (levels 1 to 3) and lazy (4 to 8) items for positions [start, end) of `data`: the
// positions before `start` are the history that matches may reach, and `data` may go on after
// `end` (the finder sees those bytes, but no item reaches past `end`).
void GreedyItems(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
                 const EncoderOptions &options, FinderTables &tables, std::vector<Item> &items);
void LazyItems(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
               const EncoderOptions &options, FinderTables &tables, std::vector<Item> &items);

// The first optimal parse of [start, end): finds the matches of every position into `matches`
// and parses them, priced by the statistics of a greedy parse of the same matches.
void OptimalItems(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
                  const EncoderOptions &options, FinderTables &tables, SegmentMatches &matches,
                  std::vector<Item> &items);

// Parses [begin, end) as one block, pass after pass, and returns the items of the pass that
// codes smallest. `items` holds a first parse of the range on entry.
std::vector<Item> RefineBlock(std::span<const std::uint8_t> data, const SegmentMatches &matches,
                              std::int64_t begin, std::int64_t end, std::vector<Item> items,
                              int passes);

// The symbol counts of `items`.
inline Histogram CountRange(std::span<const Item> items) {
  Histogram histogram;
  CountItems(items, histogram);
  return histogram;
}

} // namespace kel::encoder
