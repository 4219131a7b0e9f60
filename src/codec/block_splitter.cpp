// The block splitter: each cut is tried on counts alone (prefix histograms), with the exact size of
// the blocks' codes or, for the fast levels, an estimate from the counts' information content.
#include "codec/block_splitter.h"

#include "codec/log2_fixed.h"

#include <algorithm>
#include <array>
#include <limits>

namespace kel::encoder {

namespace {

// The counts of the items between two places, from the counts of the items before each.
Histogram Between(const Histogram &before, Histogram upTo) {
  for (int s = 0; s < kLitDistSymbols; ++s)
    upTo.litDist[s] -= before.litDist[s];
  for (int s = 0; s < kMatchLenSymbols; ++s)
    upTo.matchLen[s] -= before.matchLen[s];
  return upTo;
}

constexpr std::uint64_t kTableBitsPerSymbol = 4;

// The information content of the counts in 1/65536 bits, total log2 total - sum of c log2 c,
// and the number of symbols used. No overflow: a count is at most 2^20 and its log2 below 2^21.
template <std::size_t N>
std::uint64_t InformationBits(const std::array<std::uint32_t, N> &counts, int &used) {
  std::uint32_t total = 0;
  std::uint64_t sum = 0;
  for (const std::uint32_t c : counts) {
    total += c;
    used += c != 0 ? 1 : 0;
    sum += std::uint64_t{c} * Log2Fixed(c);
  }
  return std::uint64_t{total} * Log2Fixed(total) - sum; // Log2Fixed rises, so never below 0
}

std::uint64_t EstimateBits(const Histogram &h) {
  int used = 0;
  const std::uint64_t information =
      InformationBits(h.litDist, used) + InformationBits(h.matchLen, used);
  std::uint64_t bits =
      (information >> kLog2FractionBits) + kTableBitsPerSymbol * static_cast<std::uint64_t>(used);
  for (int c = 2; c < kDistanceClasses; ++c)
    bits += std::uint64_t{h.litDist[kFirstDistanceSymbol + c]} * static_cast<std::uint64_t>(c - 1);
  return bits;
}

} // namespace

void BlockSplitter::Reset(std::span<const Item> items, bool estimate) {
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

std::vector<std::size_t> BlockSplitter::Split() {
  std::vector<std::size_t> cuts{0, points_.size() - 1};
  SplitRange(0, points_.size() - 1, cuts);
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

Histogram BlockSplitter::Counts(std::size_t from, std::size_t to) const {
  return Between(CountsBefore(points_[from]), CountsBefore(points_[to]));
}

Histogram BlockSplitter::CountsBefore(std::size_t at) const {
  const std::size_t k = at / kPrefixStride;
  Histogram h = prefix_[k];
  CountItems(items_.subspan(k * kPrefixStride, at - k * kPrefixStride), h);
  return h;
}

std::uint64_t BlockSplitter::Bits(const Histogram &h) const {
  return estimate_ ? EstimateBits(h) : BlockBits(h, CodeLengths::Huffman);
}
std::uint64_t BlockSplitter::WrittenBits(const Histogram &h) const {
  return estimate_ ? EstimateBits(h) : BlockBits(h, CodeLengths::Smallest);
}

// Splits the range of points [from, to] at its best inner point if that codes smaller than the
// whole, and the two halves likewise. A coarse pass over at most kMaxCandidates points (for an
// estimate kMaxEstimatedCandidates) is refined around its best, kRefinement times finer at each
// step down to single points. The counts before `from` and `to` are taken once; each candidate
// counts only those before itself.
void BlockSplitter::SplitRange(std::size_t from, std::size_t to, std::vector<std::size_t> &cuts) {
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

} // namespace kel::encoder
