// The encoder's driver: the input in segments, each parsed (parse.cpp), cut into blocks
// (block_splitter.cpp) and written (stream_writer.cpp), side by side on the caller's threads, with
// the settings of encoder_options.h.
//
// The input is taken in segments of up to 1 MiB, each coded on its own from the 32 KiB before it
// (or the 256 zero bytes the decoder puts before the output): hash chains over that history and
// the segment, items that end inside the segment, blocks that end with it. So segments can be
// coded side by side, and the stream is the same however many are. Only the segments, the
// history before them and the longest match's worth of input after them need be in memory.
//
// The greedy and lazy parses give the items as written. The optimal parse's first pass gives the
// symbol sequence on which the segment is split into blocks where its statistics change; each
// block is then parsed again a few times, each pass priced by the statistics of the one before,
// and the pass that codes smallest is written.
//
// Every choice is made in integer arithmetic, prices and estimates in fixed-point bits, so that
// the same input and options give the same stream on every build: floating point would round one
// way with SSE and another with the x87's wider registers (the 32-bit builds), and a library's
// log2 is not the same in every math library.
#include "codec/encoder.h"

#include "codec/block_splitter.h"
#include "codec/match_finders.h"
#include "codec/parse.h"
#include "codec/stream_writer.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <memory>

namespace kel {

using encoder::BitWriter;
using encoder::BlockSplitter;
using encoder::CodeLengths;
using encoder::CountRange;
using encoder::FinderTables;
using encoder::Item;
using encoder::kHistorySize;
using encoder::kMaxMatch;
using encoder::kPrimedZeros;
using encoder::kSegmentSize;
using encoder::SegmentMatches;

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

void WriteItems(BitWriter &out, std::span<const Item> items, bool lastBlock) {
  encoder::WriteBlock(out, items, encoder::MakeBlockCodes(CountRange(items), CodeLengths::Smallest),
                      lastBlock);
}

// Codes positions [start, end) of `data` as blocks into `out`; the positions before `start` are
// the history that matches may reach, and `data` may go on after `end` (the finder sees those
// bytes, but no item reaches past `end`). `last` ends the stream with the segment's last block.
void EncodeSegment(std::span<const std::uint8_t> data, std::int64_t start, std::int64_t end,
                   bool last, const EncoderOptions &options, encoder::SegmentWork &work) {
  std::vector<Item> &items = work.items;
  items.clear();
  SegmentMatches &matches = work.matches;
  switch (options.parse) {
  case EncoderOptions::Parse::Optimal:
    encoder::OptimalItems(data, start, end, options, work.tables, matches, items);
    break;
  case EncoderOptions::Parse::Lazy:
    encoder::LazyItems(data, start, end, options, work.tables, items);
    break;
  case EncoderOptions::Parse::Greedy:
    encoder::GreedyItems(data, start, end, options, work.tables, items);
    break;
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
          encoder::RefineBlock(data, matches, blockStart, blockEnd,
                               std::vector<Item>(first.begin(), first.end()), options.parsePasses);
      WriteItems(out, block, lastBlock);
    } else {
      // The greedy and lazy items are written as parsed: their counts are the splitter's.
      encoder::WriteBlock(
          out, first,
          encoder::MakeBlockCodes(splitter.Counts(bounds[b], bounds[b + 1]), CodeLengths::Huffman),
          lastBlock);
    }
    blockStart = blockEnd;
  }
  assert(blockStart == end);
}

} // namespace

std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input) {
  return EncodeStream(input, LevelOptions(kMaxLevel));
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
