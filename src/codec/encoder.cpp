// The encoder: match finding, parsing and block splitting for the packed stream format.
//
// The input is taken in segments of up to 1 MiB, each coded on its own from the 32 KiB before it
// (or the 256 zero bytes the decoder puts before the output): hash chains over that history and
// the segment, items that end inside the segment, blocks that end with it. So segments can be
// coded side by side, and the stream is the same however many are. Only the segments, the
// history before them and the longest match's worth of input after them need be in memory.
//
// The greedy and lazy parses look up each position's longest match in the chains as they go. The
// optimal parse finds every position's matches once and keeps them; a first optimal parse, priced
// by the statistics of a greedy parse of those matches, gives the symbol sequence on which the
// segment is split into blocks where its statistics change. Each block is then parsed again a few
// times, each pass priced by the statistics of the one before, and the pass that codes smallest
// is written.
//
// Every choice is made in integer arithmetic, prices and estimates in fixed-point bits, so that
// the same input and options give the same stream on every build: floating point would round one
// way with SSE and another with the x87's wider registers (the 32-bit builds), and a library's
// log2 is not the same in every math library.
#include "codec/encoder.h"

#include "codec/stream_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

namespace kel {

namespace {

using encoder::BitWriter;
using encoder::BlockBits;
using encoder::CodeDistance;
using encoder::CodeLengths;
using encoder::CountItems;
using encoder::Histogram;
using encoder::Item;
using encoder::kDistanceClasses;
using encoder::kFirstDistanceSymbol;
using encoder::kLitDistSymbols;
using encoder::kMatchLenSymbols;
using encoder::kMaxCodeLength;
using encoder::kMaxDistance;
using encoder::kMaxMatch;
using encoder::kMinMatch;
using encoder::kPrimedZeros;

constexpr std::size_t kSegmentSize = std::size_t{1} << 20;

// log2 in fixed point, in 1/65536 bits.
constexpr int kLog2FractionBits = 16;
constexpr std::uint32_t kLog2One = std::uint32_t{1} << kLog2FractionBits;

// log2(x) for x >= 1, rounded to 1/65536 bit, by integers alone: the whole part is the bit width,
// and each bit of the fraction comes from squaring the mantissa m in [1, 2) (Q31), which doubles
// its logarithm: a square of 2 or more means the next bit is 1, and is halved. Eight bits beyond
// those kept decide the rounding; each squaring's truncation moves the result by under 2^-30.
constexpr std::uint32_t ExactLog2(std::uint32_t x) {
  constexpr int kRoundingBits = 8;
  const int whole = std::bit_width(x) - 1;
  std::uint64_t m = std::uint64_t{x} << (31 - whole);
  std::uint32_t fraction = 0;
  for (int b = 0; b < kLog2FractionBits + kRoundingBits; ++b) {
    m = (m * m) >> 31; // m < 2^32, so the square fits
    fraction <<= 1;
    if (m >> 32 != 0) {
      m >>= 1;
      fraction |= 1;
    }
  }
  return (static_cast<std::uint32_t>(whole) << kLog2FractionBits) +
         ((fraction + (1u << (kRoundingBits - 1))) >> kRoundingBits);
}

// ExactLog2 of 0 .. 1024 (0 for 0), made by the compiler.
constexpr int kLog2TableBits = 10;
constexpr auto kLog2Table = [] {
  std::array<std::uint32_t, (std::size_t{1} << kLog2TableBits) + 1> table{};
  for (std::uint32_t x = 1; x < table.size(); ++x)
    table[x] = ExactLog2(x);
  return table;
}();
static_assert(kLog2Table[1] == 0 && kLog2Table[2] == kLog2One && kLog2Table[3] == 103872 &&
              kLog2Table[1024] == 10 * kLog2One); // log2 3 = 1.58496250...

// log2 of a count in 1/65536 bits, 0 for 0: exact below 1024, above it interpolated between the
// table's entries for its upper 10 bits (within 1e-6 bit). Without a branch on the size: the
// symbol counts of a block are mostly small, but not all.
inline std::uint32_t Log2Fixed(std::uint32_t count) {
  const int shift =
      std::max(static_cast<int>(std::bit_width(count)), kLog2TableBits) - kLog2TableBits;
  const std::uint32_t i = count >> shift;
  const std::uint32_t rest = count - (i << shift);
  const std::uint32_t step = kLog2Table[i + 1] - kLog2Table[i]; // at most 185 when shift > 0
  return kLog2Table[i] + (static_cast<std::uint32_t>(shift) << kLog2FractionBits) +
         ((step * rest) >> shift);
}

// A match of the shortest length this far back costs more than its three literals.
constexpr int kFarShortMatch = 4096;
// As much history as a match can reach: the finder's chains never lead further back.
constexpr std::size_t kHistorySize = 32768;
static_assert(kHistorySize >= kMaxDistance);

struct Match {
  std::uint16_t length;
  std::uint16_t distance;
};

std::uint32_t Load32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

int MatchLength(const std::uint8_t *a, const std::uint8_t *b, int limit) {
  int length = 0;
  while (length + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y)
      return length + std::countr_zero(x ^ y) / 8; // little-endian: first differing byte
    length += 8;
  }
  while (length < limit && a[length] == b[length])
    ++length;
  return length;
}

// Hash tables and rings of the finders fit the data: a small input does not pay for tables that
// a segment of 1 MiB needs. A ring of at least the data's size is indexed by position alone.
int HashBits(std::size_t dataSize) {
  return std::clamp(static_cast<int>(std::bit_width(dataSize)), 10, 16);
}
std::size_t RingSize(std::size_t dataSize) {
  return std::min<std::size_t>(32768, std::bit_ceil(std::max<std::size_t>(dataSize, 1)));
}

// The match finders' tables, kept from one segment to the next: each segment sets them anew
// without allocating (and faulting in) fresh memory.
struct FinderTables {
  std::vector<std::uint32_t> head3;
  std::vector<std::uint32_t> head4;
  std::vector<std::uint32_t> links; // the chains' links, or the trees' pairs of subtrees
};

// Hash chains over a 32768-position ring, keyed by the next 4 bytes: head4 holds the latest
// position of each hash, prev links every position to the previous one of the same hash. Matches
// of exactly 3 bytes come from head3, the latest position of each 3-byte hash, so the chains are
// not crowded with candidates that cannot go beyond 3 bytes.
class MatchFinder {
public:
  MatchFinder(std::span<const std::uint8_t> data, const EncoderOptions &options,
              FinderTables &tables)
      : data_(data), maxChain_(std::max(options.maxChain, 1)),
        niceLength_(std::clamp(options.niceLength, kMinMatch, kMaxMatch)),
        hashBits_(HashBits(data.size())), head3_(tables.head3), head4_(tables.head4),
        prev_(tables.links) {
    head3_.assign(std::size_t{1} << (hashBits_ - 1), kNone);
    head4_.assign(std::size_t{1} << hashBits_, kNone);
    prev_.assign(RingSize(data.size()), kNone);
  }

  void Insert(std::int64_t pos) {
    if (pos + 3 > Size())
      return;
    head3_[Hash3(pos)] = static_cast<std::uint32_t>(pos);
    if (pos + 4 > Size())
      return;
    const std::uint32_t h = Hash4(pos);
    prev_[pos & (kRingSize - 1)] = head4_[h];
    head4_[h] = static_cast<std::uint32_t>(pos);
  }

  // The longest match at `pos` that is longer than `shorter` and at most `limit` long (the nearest
  // of equal ones), searching `chain` candidates of 4 bytes or more and stopping at the nice
  // length; length 0 when there is none. Then inserts `pos`, with the hashes the search took.
  Match LongestThenInsert(std::int64_t pos, int shorter, int limit, int chain) {
    if (pos + 4 > Size()) { // the last bytes: no 4-byte hash, nothing to search beyond 3
      const std::uint32_t near = pos + 3 <= Size() ? head3_[Hash3(pos)] : kNone;
      Insert(pos);
      return Search(pos, shorter, std::min(limit, 3), chain, near, kNone);
    }
    const std::uint32_t h3 = Hash3(pos);
    const std::uint32_t h4 = Hash4(pos);
    const std::uint32_t near = head3_[h3];
    const std::uint32_t first = head4_[h4];
    head3_[h3] = static_cast<std::uint32_t>(pos);
    prev_[pos & (kRingSize - 1)] = first;
    head4_[h4] = static_cast<std::uint32_t>(pos);
    return Search(pos, shorter, limit, chain, near, first);
  }

private:
  // The search of LongestThenInsert from the latest 3-byte position `near` and the first
  // candidate of the 4-byte chain. `pos` may be in the ring already: the walk stops at the
  // distance whose ring slot it took.
  Match Search(std::int64_t pos, int shorter, int limit, int chain, std::uint32_t near,
               std::uint32_t first) const {
    Match found{0, 0};
    if (limit < kMinMatch)
      return found;
    const std::uint8_t *here = data_.data() + pos;
    int best = std::max(shorter, kMinMatch - 1);
    if (best < kMinMatch) {
      if (near != kNone && pos - near <= kFarShortMatch) {
        const std::uint8_t *there = data_.data() + near;
        if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
          best = MatchLength(there, here, limit);
          found = {static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(pos - near)};
          if (best >= niceLength_ || best == limit)
            return found;
        }
      }
    }
    if (limit < 4 || best >= limit)
      return found;
    for (std::uint32_t candidate = first; candidate != kNone && chain-- > 0;
         candidate = prev_[candidate & (kRingSize - 1)]) {
      if (pos - candidate > kMaxDistance)
        break;
      const std::uint8_t *there = data_.data() + candidate;
      // A longer match shares the bytes that end at `best`: four in one load once best >= 3.
      if (best >= 3 ? Load32(there + best - 3) != Load32(here + best - 3)
                    : there[best] != here[best] || there[best - 1] != here[best - 1])
        continue;
      const int length = MatchLength(there, here, limit);
      if (length > best) {
        best = length;
        found = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)};
        if (length >= niceLength_ || length == limit)
          break;
      }
    }
    return found;
  }

  static constexpr std::int64_t kRingSize = 32768;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  std::int64_t Size() const { return static_cast<std::int64_t>(data_.size()); }
  std::uint32_t Hash3(std::int64_t pos) const {
    const std::uint8_t *p = data_.data() + pos;
    const std::uint32_t v =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (v * 2654435761u) >> (33 - hashBits_);
  }
  std::uint32_t Hash4(std::int64_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, data_.data() + pos, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
  }

  std::span<const std::uint8_t> data_;
  int maxChain_;
  int niceLength_;
  int hashBits_;
  std::vector<std::uint32_t> &head3_;
  std::vector<std::uint32_t> &head4_;
  std::vector<std::uint32_t> &prev_;
};

// The optimal parse's match finder: a binary tree per 4-byte hash over the last 32767 positions.
// Each position becomes the root of its hash's tree; the walk that puts it there goes down
// through earlier positions ordered by the bytes that follow them, nearer ones above farther
// ones, so it meets every match that is longer than all nearer ones, and each step leaves half of
// what is left behind. A deep search costs far less than along a chain. Matches of 3 bytes come
// from head3, the latest position of each 3-byte hash: four times the chains' head3, since every
// 3-byte match lost to a collision there goes out as three literals (on binary data a 3-byte match
// is worth it at any distance).
class TreeMatchFinder {
public:
  TreeMatchFinder(std::span<const std::uint8_t> data, const EncoderOptions &options,
                  FinderTables &tables)
      : data_(data), maxDepth_(std::max(options.maxChain, 1)),
        niceLength_(std::clamp(options.niceLength, kMinMatch, kMaxMatch)),
        hashBits_(HashBits(data.size())), head3_(tables.head3), head4_(tables.head4),
        children_(tables.links) {
    head3_.assign(std::size_t{1} << (hashBits_ + kHead3ExtraBits - 1), kNone);
    head4_.assign(std::size_t{1} << hashBits_, kNone);
    children_.assign(2 * RingSize(data.size()), kNone);
  }

  void Insert(std::int64_t pos) { Advance(pos, nullptr); }
  // Appends the matches at `pos` that are longer than every nearer one (so ascending in length
  // and distance), then inserts `pos`. Returns the longest length found, 0 for none.
  int FindAndInsert(std::int64_t pos, std::vector<Match> &out) { return Advance(pos, &out); }
  int NiceLength() const { return niceLength_; }

private:
  static constexpr std::int64_t kRingSize = 32768;
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr int kHead3ExtraBits = 2;

  std::int64_t Size() const { return static_cast<std::int64_t>(data_.size()); }
  std::uint32_t Hash3(std::int64_t pos) const {
    const std::uint8_t *p = data_.data() + pos;
    const std::uint32_t v =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return (v * 2654435761u) >> (33 - hashBits_ - kHead3ExtraBits);
  }
  std::uint32_t Hash4(std::int64_t pos) const {
    std::uint32_t v;
    std::memcpy(&v, data_.data() + pos, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
  }
  std::uint32_t *Node(std::int64_t pos) {
    return &children_[2 * static_cast<std::size_t>(pos & (kRingSize - 1))];
  }

  // Puts `pos` at the root of its tree; with `out`, appends the matches met on the way.
  int Advance(std::int64_t pos, std::vector<Match> *out) {
    const int limit = static_cast<int>(std::min<std::int64_t>(kMaxMatch, Size() - pos));
    if (limit < kMinMatch)
      return 0;
    const std::uint8_t *here = data_.data() + pos;
    int best = kMinMatch - 1;
    auto found = [&](int length, std::int64_t candidate) {
      if (out != nullptr && length > best) {
        best = length;
        out->push_back(
            {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)});
      }
    };

    const std::uint32_t h3 = Hash3(pos);
    const std::uint32_t near = head3_[h3];
    head3_[h3] = static_cast<std::uint32_t>(pos);
    if (out != nullptr && near != kNone && pos - near <= kMaxDistance) {
      const std::uint8_t *there = data_.data() + near;
      if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2])
        found(MatchLength(there, here, limit), near);
    }
    if (limit < 4)
      return best >= kMinMatch ? best : 0;

    const std::uint32_t h4 = Hash4(pos);
    std::int64_t candidate = head4_[h4];
    head4_[h4] = static_cast<std::uint32_t>(pos);
    std::uint32_t *smaller = Node(pos); // where the next position with smaller bytes goes
    std::uint32_t *larger = smaller + 1;
    int smallerLength = 0;
    int largerLength = 0;
    int length = 0; // bytes known to be shared with every position still below
    for (int depth = maxDepth_;; --depth) {
      if (candidate == kNone || pos - candidate > kMaxDistance || depth == 0) {
        *smaller = kNone;
        *larger = kNone;
        break;
      }
      const std::uint8_t *there = data_.data() + candidate;
      std::uint32_t *node = Node(candidate);
      if (there[length] == here[length]) {
        length += 1 + MatchLength(there + length + 1, here + length + 1, limit - length - 1);
        found(length, candidate);
        if (length >= niceLength_ || length == limit) {
          // The same bytes as far as the search looks: `pos` takes the candidate's place.
          *smaller = node[0];
          *larger = node[1];
          break;
        }
      }
      if (there[length] < here[length]) {
        *smaller = static_cast<std::uint32_t>(candidate);
        smaller = node + 1;
        smallerLength = length;
      } else {
        *larger = static_cast<std::uint32_t>(candidate);
        larger = node;
        largerLength = length;
      }
      candidate = there[length] < here[length] ? *smaller : *larger;
      length = std::min(smallerLength, largerLength);
    }
    return best >= kMinMatch ? best : 0;
  }

  std::span<const std::uint8_t> data_;
  int maxDepth_;
  int niceLength_;
  int hashBits_;
  std::vector<std::uint32_t> &head3_;
  std::vector<std::uint32_t> &head4_;
  std::vector<std::uint32_t> &children_; // per ring position: its smaller and its larger subtree
};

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

template <class Finder>
void FindSegmentMatches(Finder &finder, std::int64_t start, std::int64_t end, SegmentMatches &out) {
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
  ++litDist[encoder::kEndOfBlockSymbol];
  std::array<std::uint8_t, kLitDistSymbols> litDistLengths;
  std::array<std::uint8_t, kMatchLenSymbols> matchLenLengths;
  encoder::BuildCodeLengths(litDist, kMaxCodeLength, litDistLengths);
  encoder::BuildCodeLengths(histogram.matchLen, kMaxCodeLength, matchLenLengths);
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
    if (m.length < kMinMatch || (m.length == kMinMatch && m.distance > 4096))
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

Histogram CountRange(std::span<const Item> items) {
  Histogram histogram;
  CountItems(items, histogram);
  return histogram;
}

// Block boundaries within a segment's items, chosen where splitting lowers the exact coded size.
// Candidates are the points of a grid over the items; a range's histogram is the difference of
// two prefix histograms, each kept at every kPrefixStride-th item and counted on from there.
//
// The exact size asks for the codes of every candidate block: candidate cuts are compared by the
// size with Huffman's codes, and the best is kept if the two blocks it makes are smaller than the
// whole as they would be written (MakeBlockCodes' codes, a little smaller and slower to choose).
// The fast levels take an estimate instead: each symbol priced at its information content under
// the block's own counts, and a few bits per used symbol for the table.
class BlockSplitter {
public:
  // Counts `items`, which must stay in place while the splitter is used. The splitter keeps its
  // storage from one segment to the next.
  void Reset(std::span<const Item> items, bool estimate) {
    items_ = items;
    estimate_ = estimate;
    points_.clear();
    const std::size_t grid = estimate ? kGrid : kExactGrid;
    for (std::size_t at = 0; at < items.size(); at += grid)
      points_.push_back(at);
    points_.push_back(items.size());
    prefix_.resize(items.size() / kPrefixStride + 1);
    prefix_[0] = Histogram{};
    for (std::size_t k = 1; k < prefix_.size(); ++k) {
      prefix_[k] = prefix_[k - 1];
      CountItems(items.subspan((k - 1) * kPrefixStride, kPrefixStride), prefix_[k]);
    }
  }

  // The block boundaries as grid points, from the first (0) to the last.
  std::vector<std::size_t> Split() {
    std::vector<std::size_t> cuts{0, points_.size() - 1};
    SplitRange(0, points_.size() - 1, cuts);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
  }
  // All of it as one block.
  std::vector<std::size_t> Whole() const { return {0, points_.size() - 1}; }

  std::size_t ItemIndex(std::size_t point) const { return points_[point]; }
  // The counts of the items between two points.
  Histogram Counts(std::size_t from, std::size_t to) const {
    return Between(CountsBefore(points_[from]), CountsBefore(points_[to]));
  }

private:
  static constexpr std::size_t kGrid = 1024;
  // The exact sizes choose finer: blocks that end nearer where the statistics change are
  // smaller, and the search below tries few of the points.
  static constexpr std::size_t kExactGrid = 64;
  // The counts of the items before every kPrefixStride-th are kept (2 KiB each); those of the
  // items before a point between them are counted from the nearest one below.
  static constexpr std::size_t kPrefixStride = 1024;
  static_assert(kPrefixStride % kGrid == 0);

  Histogram CountsBefore(std::size_t at) const {
    const std::size_t k = at / kPrefixStride;
    Histogram h = prefix_[k];
    CountItems(items_.subspan(k * kPrefixStride, at - k * kPrefixStride), h);
    return h;
  }
  // The counts of the items between two places, from the counts of the items before each.
  static Histogram Between(const Histogram &before, Histogram upTo) {
    for (int s = 0; s < kLitDistSymbols; ++s)
      upTo.litDist[s] -= before.litDist[s];
    for (int s = 0; s < kMatchLenSymbols; ++s)
      upTo.matchLen[s] -= before.matchLen[s];
    return upTo;
  }

  static constexpr std::size_t kMaxCandidates = 24;
  static constexpr std::size_t kRefinement = 8;
  // The estimate's splits are found nearly as well with a third of the candidates.
  static constexpr std::size_t kMaxEstimatedCandidates = 16;
  static constexpr std::uint64_t kTableBitsPerSymbol = 4;

  bool estimate_ = false;

  // A candidate block's size as the splitter compares them.
  std::uint64_t Bits(const Histogram &h) const {
    return estimate_ ? EstimateBits(h) : BlockBits(h, CodeLengths::Huffman);
  }
  // Its size as it would be written.
  std::uint64_t WrittenBits(const Histogram &h) const {
    return estimate_ ? EstimateBits(h) : BlockBits(h, CodeLengths::Smallest);
  }

  // The information content of the counts in 1/65536 bits, total log2 total - sum of c log2 c,
  // and the number of symbols used. No overflow: a count is at most 2^20 and its log2 below 2^21.
  template <std::size_t N>
  static std::uint64_t InformationBits(const std::array<std::uint32_t, N> &counts, int &used) {
    std::uint32_t total = 0;
    std::uint64_t sum = 0;
    for (const std::uint32_t c : counts) {
      total += c;
      used += c != 0 ? 1 : 0;
      sum += std::uint64_t{c} * Log2Fixed(c);
    }
    return std::uint64_t{total} * Log2Fixed(total) - sum; // Log2Fixed rises, so never below 0
  }

  static std::uint64_t EstimateBits(const Histogram &h) {
    int used = 0;
    const std::uint64_t information =
        InformationBits(h.litDist, used) + InformationBits(h.matchLen, used);
    std::uint64_t bits =
        (information >> kLog2FractionBits) + kTableBitsPerSymbol * static_cast<std::uint64_t>(used);
    for (int c = 2; c < kDistanceClasses; ++c)
      bits +=
          std::uint64_t{h.litDist[kFirstDistanceSymbol + c]} * static_cast<std::uint64_t>(c - 1);
    return bits;
  }

  // Splits the range of points [from, to] at its best inner point if that codes smaller than the
  // whole, and the two halves likewise. A coarse pass over at most kMaxCandidates points (for an
  // estimate kMaxEstimatedCandidates) is refined around its best, kRefinement times finer at each
  // step down to single points. The counts before `from` and `to` are taken once; each candidate
  // counts only those before itself.
  void SplitRange(std::size_t from, std::size_t to, std::vector<std::size_t> &cuts) {
    if (to - from < 2)
      return;
    const std::size_t step =
        (to - from - 2) / (estimate_ ? kMaxEstimatedCandidates : kMaxCandidates) + 1;
    const Histogram beforeFrom = CountsBefore(points_[from]);
    const Histogram beforeTo = CountsBefore(points_[to]);
    std::uint64_t bestBits = std::numeric_limits<std::uint64_t>::max();
    std::size_t bestAt = 0;
    auto consider = [&](std::size_t at) {
      const Histogram beforeAt = CountsBefore(points_[at]);
      const std::uint64_t bits =
          Bits(Between(beforeFrom, beforeAt)) + Bits(Between(beforeAt, beforeTo));
      if (bits < bestBits) {
        bestBits = bits;
        bestAt = at;
      }
    };
    for (std::size_t at = from + 1; at < to; at += step)
      consider(at);
    for (std::size_t wide = step; wide > 1;) {
      const std::size_t fine = (wide + kRefinement - 1) / kRefinement;
      const std::size_t centre = bestAt;
      for (std::size_t at = std::max(from + 1, centre - std::min(centre, wide - fine));
           at < std::min(to, centre + wide); at += fine)
        consider(at);
      wide = fine;
    }
    const Histogram beforeBest = CountsBefore(points_[bestAt]);
    if (WrittenBits(Between(beforeFrom, beforeBest)) + WrittenBits(Between(beforeBest, beforeTo)) >=
        WrittenBits(Between(beforeFrom, beforeTo)))
      return;
    cuts.push_back(bestAt);
    SplitRange(from, bestAt, cuts);
    SplitRange(bestAt, to, cuts);
  }

  std::span<const Item> items_;
  std::vector<std::size_t> points_;
  std::vector<Histogram> prefix_; // the counts of the items before each kPrefixStride-th
};

} // namespace

// What coding a segment needs besides its data. Each thread keeps its own from one segment to the
// next.
struct encoder::SegmentWork {
  FinderTables tables;
  std::vector<Item> items;
  SegmentMatches matches;
  BlockSplitter splitter;
  BitWriter out;
};

namespace {

std::int64_t ItemsLength(std::span<const Item> items) {
  std::int64_t length = 0;
  for (const Item item : items)
    length += item.length;
  return length;
}

// Parses [begin, end) as one block, pass after pass, and returns the items of the pass that
// codes smallest. `items` holds a first parse of the range on entry. The passes are compared with
// Huffman's codes: the block is written with codes chosen for the smallest whole, which would
// rank them the same but for a few bytes in 16 MiB, and take ten times as long.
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

void WriteItems(BitWriter &out, std::span<const Item> items, bool lastBlock) {
  WriteBlock(out, items, encoder::MakeBlockCodes(CountRange(items), CodeLengths::Smallest),
             lastBlock);
}

Item MatchItem(Match match) {
  return {match.length, match.distance};
}

// The longest match at every position, taken at once. The positions inside a match are entered
// into the chains only when it is at most options.maxLazy long.
void GreedyItems(MatchFinder &finder, std::span<const std::uint8_t> data, std::int64_t start,
                 std::int64_t end, const EncoderOptions &options, std::vector<Item> &items) {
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
void LazyItems(MatchFinder &finder, std::span<const std::uint8_t> data, std::int64_t start,
               std::int64_t end, const EncoderOptions &options, std::vector<Item> &items) {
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

// Codes positions [start, end) of `data` as blocks into `out`; the positions before `start` are
// the history that matches may reach, and `data` may go on after `end` (the finder sees those
// bytes, but no item reaches past `end`). `last` ends the stream with the segment's last block.
void EncodeSegment(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
                   bool last, const EncoderOptions &options, encoder::SegmentWork &work) {
  std::vector<Item> &items = work.items;
  items.clear();
  SegmentMatches &matches = work.matches;
  if (options.parse == EncoderOptions::Parse::Optimal) {
    TreeMatchFinder tree(data, options, work.tables);
    for (std::int64_t pos = 0; pos < start; ++pos)
      tree.Insert(pos);
    FindSegmentMatches(tree, start, end, matches);
    GreedyParse(data, matches, start, end, items);
    const CostModel firstModel = MakeCostModel(CountRange(items));
    items.clear();
    OptimalParse(data, matches, start, end, firstModel, items);
  } else {
    MatchFinder finder(data, options, work.tables);
    for (std::int64_t pos = 0; pos < start; ++pos)
      finder.Insert(pos);
    if (options.parse == EncoderOptions::Parse::Lazy)
      LazyItems(finder, data, start, end, options, items);
    else
      GreedyItems(finder, data, start, end, options, items);
  }

  BlockSplitter &splitter = work.splitter;
  const bool optimal = options.parse == EncoderOptions::Parse::Optimal;
  splitter.Reset(items, !optimal);
  const std::vector<std::size_t> bounds = options.splitBlocks ? splitter.Split() : splitter.Whole();

  BitWriter &out = work.out;
  out.Clear();
  std::int64_t blockStart = start;
  for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
    const std::size_t from = splitter.ItemIndex(bounds[b]);
    const std::span<const Item> first(items.data() + from,
                                      splitter.ItemIndex(bounds[b + 1]) - from);
    const std::int64_t blockEnd = blockStart + ItemsLength(first);
    const bool lastBlock = last && b + 2 == bounds.size();
    if (optimal) {
      const std::vector<Item> block =
          RefineBlock(data, matches, blockStart, blockEnd,
                      std::vector<Item>(first.begin(), first.end()), options.parsePasses);
      WriteItems(out, block, lastBlock);
    } else {
      // The greedy and lazy items are written as parsed: their counts are the splitter's.
      WriteBlock(
          out, first,
          encoder::MakeBlockCodes(splitter.Counts(bounds[b], bounds[b + 1]), CodeLengths::Huffman),
          lastBlock);
    }
    blockStart = blockEnd;
  }
  assert(blockStart == end);
}

} // namespace

EncoderOptions LevelOptions(int level) {
  // Per level: parse, candidates, nice length, good length, lazy length.
  struct Level {
    EncoderOptions::Parse parse;
    int maxChain, niceLength, goodLength, maxLazy;
  };
  using enum EncoderOptions::Parse;
  static constexpr Level kLevels[] = {
      {Greedy, 4, 8, 4, 4},    {Greedy, 8, 16, 4, 5},      {Greedy, 32, 32, 4, 6},
      {Lazy, 16, 16, 4, 4},    {Lazy, 32, 32, 8, 16},      {Lazy, 64, 128, 6, 64},
      {Lazy, 256, 128, 8, 32}, {Lazy, 1024, 256, 32, 128},
  };
  EncoderOptions options;
  if (level >= kMaxLevel)
    return options;
  const Level &l = kLevels[std::max(level, kMinLevel) - kMinLevel];
  options.parse = l.parse;
  options.maxChain = l.maxChain;
  options.niceLength = l.niceLength;
  options.goodLength = l.goodLength;
  options.maxLazy = l.maxLazy;
  return options;
}

std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input) {
  return EncodeStream(input, EncoderOptions{});
}

std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input,
                                       const EncoderOptions &options) {
  StreamEncoder encoder(options);
  std::vector<std::uint8_t> stream = encoder.Add(input);
  const std::vector<std::uint8_t> rest = encoder.Finish();
  stream.insert(stream.end(), rest.begin(), rest.end());
  return stream;
}

// The decoder's 256 zero bytes come first: positions below kPrimedZeros are never coded but may
// be matched.
StreamEncoder::StreamEncoder(const EncoderOptions &options)
    : options_(options), data_(kPrimedZeros, 0), historySize_(kPrimedZeros) {
  options_.threads = std::max(options_.threads, 1);
  out_.Put(0, 1); // the first bit, which the decoder ignores
}

StreamEncoder::~StreamEncoder() = default;

std::vector<std::uint8_t> StreamEncoder::Add(std::span<const std::uint8_t> part) {
  // Segments are coded once the kMaxMatch bytes after them are here too: the finder sees them,
  // as it would with the whole input at hand.
  const auto count = static_cast<std::size_t>(options_.threads);
  while (!part.empty()) {
    const std::size_t full = historySize_ + count * kSegmentSize + kMaxMatch;
    const std::size_t take = std::min(full - data_.size(), part.size());
    data_.insert(data_.end(), part.begin(), part.begin() + static_cast<std::ptrdiff_t>(take));
    part = part.subspan(take);
    if (data_.size() == full)
      EncodeSegments(count, kSegmentSize, false);
  }
  return out_.TakeBytes();
}

std::vector<std::uint8_t> StreamEncoder::Finish() {
  if (data_.size() == historySize_) {
    WriteItems(out_, {}, true); // no input at all: one block with only the end marker
    return out_.Finish();
  }
  const auto threads = static_cast<std::size_t>(options_.threads);
  for (;;) {
    const std::size_t left = data_.size() - historySize_;
    const std::size_t segments = (left + kSegmentSize - 1) / kSegmentSize;
    if (segments <= threads) {
      EncodeSegments(segments, left - (segments - 1) * kSegmentSize, true);
      break;
    }
    EncodeSegments(threads, kSegmentSize, false);
  }
  return out_.Finish();
}

// Codes the segments side by side, each into a writer of its own, then puts their bits in order
// and keeps the last kHistorySize bytes coded (or all there are) as the history of the next.
void StreamEncoder::EncodeSegments(std::size_t count, std::size_t lastLength, bool last) {
  const std::size_t coded = (count - 1) * kSegmentSize + lastLength;
  while (work_.size() < count)
    work_.push_back(std::make_unique<encoder::SegmentWork>());
  std::vector<std::exception_ptr> failures(count);
  auto task = [&](std::size_t i) {
    try {
      // Each segment sees its history, itself and at most kMaxMatch bytes after it.
      const std::size_t start = historySize_ + i * kSegmentSize;
      const std::size_t end = i + 1 == count ? historySize_ + coded : start + kSegmentSize;
      const std::size_t from = start - std::min(start, kHistorySize);
      const std::size_t to = std::min(end + kMaxMatch, data_.size());
      const std::span<const std::uint8_t> view =
          std::span<const std::uint8_t>(data_).subspan(from, to - from);
      EncodeSegment(view, static_cast<std::int64_t>(start - from),
                    static_cast<std::int64_t>(end - from), last && i + 1 == count, options_,
                    *work_[i]);
    } catch (...) {
      failures[i] = std::current_exception(); // out of memory, given to the caller below
    }
  };
  if (options_.runTasks && count > 1) {
    options_.runTasks(count, task);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      task(i);
  }
  for (const std::exception_ptr &failure : failures)
    if (failure)
      std::rethrow_exception(failure);
  for (std::size_t i = 0; i < count; ++i)
    out_.Append(work_[i]->out);

  const std::size_t keep = std::min<std::size_t>(historySize_ + coded, kHistorySize);
  data_.erase(data_.begin(),
              data_.begin() + static_cast<std::ptrdiff_t>(historySize_ + coded - keep));
  historySize_ = keep;
}

} // namespace kel
