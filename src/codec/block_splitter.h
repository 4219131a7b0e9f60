// The block splitter: where a segment's items are cut into blocks, each with codes of its own.
#pragma once

#include "codec/stream_writer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::encoder {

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
  void Reset(std::span<const Item> items, bool estimate);

  // The block boundaries as grid points, from the first (0) to the last.
  std::vector<std::size_t> Split();
  // All of it as one block.
  std::vector<std::size_t> Whole() const { return {0, points_.size() - 1}; }

  std::size_t ItemIndex(std::size_t point) const { return points_[point]; }
  // The counts of the items between two points.
  Histogram Counts(std::size_t from, std::size_t to) const;

private:
  static constexpr std::size_t kGrid = 1024;
  // The exact sizes choose finer: blocks that end nearer where the statistics change are
  // smaller, and the search below tries few of the points.
  static constexpr std::size_t kExactGrid = 64;
  // The counts of the items before every kPrefixStride-th are kept (2 KiB each); those of the
  // items before a point between them are counted from the nearest one below.
  static constexpr std::size_t kPrefixStride = 1024;
  static_assert(kPrefixStride % kGrid == 0);

  static constexpr std::size_t kMaxCandidates = 24;
  static constexpr std::size_t kRefinement = 8;
  // The estimate's splits are found nearly as well with a third of the candidates.
  static constexpr std::size_t kMaxEstimatedCandidates = 16;

  Histogram CountsBefore(std::size_t at) const;
  // A candidate block's size as the splitter compares them.
  std::uint64_t Bits(const Histogram &h) const;
  // Its size as it would be written.
  std::uint64_t WrittenBits(const Histogram &h) const;
  void SplitRange(std::size_t from, std::size_t to, std::vector<std::size_t> &cuts);

  bool estimate_ = false;
  std::span<const Item> items_;
  std::vector<std::size_t> points_;
  std::vector<Histogram> prefix_; // the counts of the items before each kPrefixStride-th
};

} // namespace kel::encoder
