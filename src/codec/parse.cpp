// The encoder's parses: the greedy and lazy ones over the hash chains, and the optimal parse with
// its prices.
//
// Every choice is made in integer arithmetic, prices in fixed-point bits (log2_fixed.h), so that
// the same input and options give the same stream on every build.
#include "codec/parse.h"

#include "codec/log2_fixed.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <limits>

namespace kel::encoder {

namespace {

// The matches of every position of [start, end), from the trees.
void FindSegmentMatches(TreeMatchFinder &finder, std::int64_t start, std::int64_t end,
                        SegmentMatches &out) {
  out.start = start;
  out.first.clear();
  out.matches.clear();
  // Inside a long match the positions are not searched and get no matches: the parse goes through
  // that match (or literals). Giving each the rest of the match made the streams larger, not
  // smaller, and the parse slower.
  std::int64_t coveredEnd = start;
  for (std::int64_t pos = start; pos < end; ++pos) {
    out.first.push_back(static_cast<std::uint32_t>(out.matches.size()));
    if (pos < coveredEnd) {
      finder.Insert(pos);
      continue;
    }
    const int longest = finder.FindAndInsert(pos, out.matches);
    if (longest >= finder.NiceLength())
      coveredEnd = pos + longest;
  }
  out.first.push_back(static_cast<std::uint32_t>(out.matches.size()));
}

// Price in bits of every symbol, from a histogram: halfway between its information content and
// the length of its code in the Huffman code of these counts, the length it would really be sent
// with (the mean of the two gave smaller streams than either alone, 0.05 % on binary data). A
// symbol the histogram never saw is priced as if it were rarer than the rarest seen.
//
// Prices are fixed-point bits, in 1/2^kPriceFractionBits bit. A parse adds up at most one
// segment's worth of them, so each is capped where that sum still fits in 32 bits (no real price
// comes near the cap: a literal costs at most 22 bits, a distance symbol 36 with its extra bits).
constexpr int kPriceFractionBits = 5;
constexpr std::uint32_t kMaxPrice = 40u << kPriceFractionBits;
static_assert(std::uint64_t{kSegmentSize + 2} * kMaxPrice <
              std::numeric_limits<std::uint32_t>::max());

std::uint32_t PriceOfLog2(std::uint32_t log2Fixed) {
  constexpr int kShift = kLog2FractionBits - kPriceFractionBits;
  return std::min((log2Fixed + (1u << (kShift - 1))) >> kShift, kMaxPrice);
}

struct CostModel {
  std::array<std::uint32_t, kLitDistSymbols> litDist{};
  std::array<std::uint32_t, kMatchLenSymbols> matchLen{};
};

template <std::size_t N>
void PriceSymbols(const std::array<std::uint32_t, N> &counts, std::uint32_t extraTotal,
                  std::span<const std::uint8_t> codeLengths, std::array<std::uint32_t, N> &prices) {
  std::uint32_t total = extraTotal; // a block's items: at most a segment's positions
  for (std::uint32_t c : counts)
    total += c;
  if (total == 0) {
    prices.fill(PriceOfLog2(Log2Fixed(N)));
    return;
  }
  const std::uint32_t logTotal = Log2Fixed(total);
  for (std::size_t s = 0; s < N; ++s)
    prices[s] =
        PriceOfLog2(counts[s] != 0 ? (logTotal - Log2Fixed(counts[s]) +
                                      (std::uint32_t{codeLengths[s]} << kLog2FractionBits)) /
                                         2
                                   : logTotal + 2 * kLog2One);
}

CostModel MakeCostModel(const Histogram &histogram) {
  std::array<std::uint32_t, kLitDistSymbols> litDist = histogram.litDist;
  ++litDist[kEndOfBlockSymbol];
  std::array<std::uint8_t, kLitDistSymbols> litDistLengths;
  std::array<std::uint8_t, kMatchLenSymbols> matchLenLengths;
  BuildCodeLengths(litDist, kMaxCodeLength, litDistLengths);
  BuildCodeLengths(histogram.matchLen, kMaxCodeLength, matchLenLengths);
  CostModel model;
  PriceSymbols(histogram.litDist, 1, litDistLengths, model.litDist); // 1: the end-of-block marker
  PriceSymbols(histogram.matchLen, 0, matchLenLengths, model.matchLen);
  for (int c = 2; c < kDistanceClasses; ++c) { // the extra field
    std::uint32_t &price = model.litDist[kFirstDistanceSymbol + c];
    price = std::min(price + (static_cast<std::uint32_t>(c - 1) << kPriceFractionBits), kMaxPrice);
  }
  return model;
}

// The cheapest items for positions [begin, end) under `model`: a shortest-path search over the
// positions, where each position leads on by one literal or by any length of its matches.
void OptimalParse(std::span<const std::uint8_t> data, const SegmentMatches &matches,
                  std::int64_t begin, std::int64_t end, const CostModel &model,
                  std::vector<Item> &items) {
  const auto n = static_cast<std::size_t>(end - begin);
  assert(n <= kSegmentSize); // so no sum of prices below overflows (kMaxPrice)
  std::vector<std::uint32_t> cost(n + 1, std::numeric_limits<std::uint32_t>::max());
  // How each position is reached best: the length of the item that ends there, and its value in
  // the upper 16 bits. One 32-bit word, like the cost, so that the loop over the lengths of a
  // match keeps both without a branch (and in vector registers).
  std::vector<std::uint32_t> arrival(n + 1);
  cost[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t here = cost[i];
    const std::uint8_t byte = data[static_cast<std::size_t>(begin) + i];
    if (here + model.litDist[byte] < cost[i + 1]) {
      cost[i + 1] = here + model.litDist[byte];
      arrival[i + 1] = 1u | std::uint32_t{byte} << 16;
    }
    const int room = static_cast<int>(std::min<std::size_t>(n - i, kMaxMatch));
    int shorter = kMinMatch - 1;
    std::uint32_t *const reach = cost.data() + i;
    std::uint32_t *const how = arrival.data() + i;
    for (const Match match : matches.At(begin + static_cast<std::int64_t>(i))) {
      const int longest = std::min<int>(match.length, room);
      if (longest <= shorter)
        break;
      const std::uint32_t base =
          here + model.litDist[kFirstDistanceSymbol + CodeDistance(match.distance).distanceClass];
      const std::uint32_t distance = std::uint32_t{match.distance} << 16;
      for (int length = shorter + 1; length <= longest; ++length) {
        const std::uint32_t c = base + model.matchLen[length - kMinMatch];
        const std::uint32_t old = reach[length];
        const std::uint32_t better = 0u - static_cast<std::uint32_t>(c < old); // all ones or 0
        reach[length] = std::min(c, old);
        how[length] =
            ((static_cast<std::uint32_t>(length) | distance) & better) | (how[length] & ~better);
      }
      shorter = longest;
    }
  }
  const std::size_t firstNew = items.size();
  for (std::size_t i = n; i > 0; i -= arrival[i] & 0xFFFF)
    items.push_back({static_cast<std::uint16_t>(arrival[i] & 0xFFFF),
                     static_cast<std::uint16_t>(arrival[i] >> 16)});
  std::reverse(items.begin() + static_cast<std::ptrdiff_t>(firstNew), items.end());
}

// Longest match at each position, with one step of lookahead: a position whose successor has a
// longer match is sent as a literal. Only used to price the first optimal parse.
void GreedyParse(std::span<const std::uint8_t> data, const SegmentMatches &matches,
                 std::int64_t begin, std::int64_t end, std::vector<Item> &items) {
  auto longest = [&](std::int64_t pos) -> Match {
    const auto at = matches.At(pos);
    if (at.empty())
      return {0, 0};
    Match m = at.back();
    m.length = static_cast<std::uint16_t>(std::min<std::int64_t>(m.length, end - pos));
    if (m.length < kMinMatch || (m.length == kMinMatch && m.distance > kFarShortMatch))
      return {0, 0};
    return m;
  };
  for (std::int64_t pos = begin; pos < end;) {
    const Match m = longest(pos);
    if (m.length == 0 || (pos + 1 < end && longest(pos + 1).length > m.length)) {
      items.push_back({1, data[static_cast<std::size_t>(pos)]});
      ++pos;
    } else {
      items.push_back({m.length, m.distance});
      pos += m.length;
    }
  }
}

Item MatchItem(Match match) {
  return {match.length, match.distance};
}

// The chain finder over `data`, with the history before `start` entered.
ChainMatchFinder PrimedChains(std::span<const std::uint8_t> data, std::int64_t start,
                              const EncoderOptions &options, FinderTables &tables) {
  ChainMatchFinder finder(data, options, tables);
  for (std::int64_t pos = 0; pos < start; ++pos)
    finder.Insert(pos);
  return finder;
}

} // namespace

// The longest match at every position, taken at once. The positions inside a match are entered
// into the chains only when it is at most options.maxLazy long.
void GreedyItems(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
                 const EncoderOptions &options, FinderTables &tables, std::vector<Item> &items) {
  ChainMatchFinder finder = PrimedChains(data, start, options, tables);
  const int chain = std::max(options.maxChain, 1);
  for (std::int64_t pos = start; pos < end;) {
    const int limit = static_cast<int>(std::min<std::int64_t>(kMaxMatch, end - pos));
    Match match = finder.LongestThenInsert(pos, 0, limit, chain);
    if (match.length == kMinMatch && match.distance > kFarShortMatch)
      match.length = 0;
    if (match.length < kMinMatch) {
      items.push_back({1, data[static_cast<std::size_t>(pos)]});
      ++pos;
      continue;
    }
    items.push_back(MatchItem(match));
    const std::int64_t matchEnd = pos + match.length;
    if (match.length <= options.maxLazy) {
      while (++pos < matchEnd)
        finder.Insert(pos);
    }
    pos = matchEnd;
  }
}

// Lazy matching: the match found at a position waits while the next position is searched for a
// longer one; if there is one, the waiting position goes out as a literal and the longer match
// waits in its turn. Every position is entered into the chains.
void LazyItems(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
               const EncoderOptions &options, FinderTables &tables, std::vector<Item> &items) {
  ChainMatchFinder finder = PrimedChains(data, start, options, tables);
  const int chain = std::max(options.maxChain, 1);
  const int shortChain = std::max(chain / 4, 1);
  bool waiting = false; // the position before `pos` is not coded yet
  Match previous{0, 0}; // its match, length 0 for none
  for (std::int64_t pos = start; pos < end;) {
    Match match{0, 0};
    if (previous.length < options.maxLazy) {
      const int limit = static_cast<int>(std::min<std::int64_t>(kMaxMatch, end - pos));
      match = finder.LongestThenInsert(pos, previous.length, limit,
                                       previous.length >= options.goodLength ? shortChain : chain);
      if (match.length == kMinMatch && match.distance > kFarShortMatch)
        match.length = 0;
    } else {
      finder.Insert(pos);
    }
    if (waiting && previous.length >= kMinMatch && match.length <= previous.length) {
      items.push_back(MatchItem(previous));
      const std::int64_t matchEnd = pos - 1 + previous.length;
      while (++pos < matchEnd)
        finder.Insert(pos);
      pos = matchEnd;
      waiting = false;
      previous = {0, 0};
      continue;
    }
    if (waiting)
      items.push_back({1, data[static_cast<std::size_t>(pos - 1)]});
    previous = match;
    waiting = true;
    ++pos;
  }
  if (waiting) {
    if (previous.length >= kMinMatch)
      items.push_back(MatchItem(previous));
    else
      items.push_back({1, data[static_cast<std::size_t>(end - 1)]});
  }
}

void OptimalItems(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
                  const EncoderOptions &options, FinderTables &tables, SegmentMatches &matches,
                  std::vector<Item> &items) {
  TreeMatchFinder tree(data, options, tables);
  for (std::int64_t pos = 0; pos < start; ++pos)
    tree.Insert(pos);
  FindSegmentMatches(tree, start, end, matches);
  GreedyParse(data, matches, start, end, items);
  const CostModel firstModel = MakeCostModel(CountRange(items));
  items.clear();
  OptimalParse(data, matches, start, end, firstModel, items);
}

// The passes are compared with Huffman's codes: the block is written with codes chosen for the
// smallest whole, which would rank them the same but for a few bytes in 16 MiB, and take ten times
// as long.
std::vector<Item> RefineBlock(std::span<const std::uint8_t> data, const SegmentMatches &matches,
                              std::int64_t begin, std::int64_t end, std::vector<Item> items,
                              int passes) {
  Histogram histogram = CountRange(items);
  std::uint64_t bestBits = BlockBits(histogram, CodeLengths::Huffman);
  std::vector<Item> best = std::move(items);
  std::vector<Item> candidate;
  for (int pass = 0; pass < passes; ++pass) {
    candidate.clear();
    OptimalParse(data, matches, begin, end, MakeCostModel(histogram), candidate);
    histogram = CountRange(candidate);
    const std::uint64_t bits = BlockBits(histogram, CodeLengths::Huffman);
    if (bits < bestBits) {
      bestBits = bits;
      best.swap(candidate);
    } else if (bits == bestBits) {
      break; // the parse has settled
    }
  }
  return best;
}

} // namespace kel::encoder
