// Encoder for the packed stream format that kel::Unpack decodes: LZ77 matches found with hash
// chains, chosen by a greedy, lazy or iterated optimal parse, coded with per-block Huffman codes,
// blocks ended where the symbol statistics change. kel_codec encodes with it, and
// make_packed_messages makes the packed message image with it at build time; kel_unpack, which only
// decodes, never calls it.
#pragma once

#include "codec/stream_writer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kel {

namespace encoder {
struct SegmentWork;
}

// Runs task(0) .. task(count - 1), possibly at the same time, and returns when all have ended.
// The encoder hands it the segments it codes side by side; it has no threads of its own.
using TaskRunner =
    std::function<void(std::size_t count, const std::function<void(std::size_t)> &task)>;

// How the items are chosen:
//   Optimal  a shortest-path parse priced by the block's statistics (the smallest streams)
//   Lazy     the longest match, unless the next position has a longer one
//   Greedy   the longest match at once
enum class EncoderParse { Greedy, Lazy, Optimal };

// One level's parse and the numbers it takes (EncoderOptions tells each); a parse does not read
// the numbers of another (lazy ones of the optimal parse, passes of the greedy and lazy ones).
struct EncoderLevel {
  EncoderParse parse;
  int maxChain, niceLength, goodLength, maxLazy, parsePasses;
};

// kel_codec's levels 1 (fastest) to 9 (smallest): greedy parsing for 1 to 3, lazy for 4 to 8,
// the optimal parse for 9, which also makes the packed message image (EncoderOptions' defaults).
inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 9;
inline constexpr int kDefaultLevel = 6;
// clang-format off
inline constexpr EncoderLevel kLevels[kMaxLevel - kMinLevel + 1] = {
    // level   parse                  chain  nice  good  lazy  passes
    /* 1 */ {EncoderParse::Greedy,       4,    8,    4,    4,     0},
    /* 2 */ {EncoderParse::Greedy,       8,   16,    4,    5,     0},
    /* 3 */ {EncoderParse::Greedy,      32,   32,    4,    6,     0},
    /* 4 */ {EncoderParse::Lazy,        16,   16,    4,    4,     0},
    /* 5 */ {EncoderParse::Lazy,        32,   32,    8,   16,     0},
    /* 6 */ {EncoderParse::Lazy,        64,  128,    6,   64,     0},
    /* 7 */ {EncoderParse::Lazy,       256,  128,    8,   32,     0},
    /* 8 */ {EncoderParse::Lazy,      1024,  256,   32,  128,     0},
    /* 9 */ {EncoderParse::Optimal,   1024,  256,  256,  256,     3},
};
// clang-format on
inline constexpr const EncoderLevel &kSmallestLevel = kLevels[kMaxLevel - kMinLevel];

// The encoder's settings. The defaults are level 9's row of kLevels, with blocks split and one
// thread.
struct EncoderOptions {
  // Candidates examined per position when looking for matches; more finds longer and nearer
  // matches at the price of time.
  int maxChain = kSmallestLevel.maxChain;
  // A match at least this long is taken without looking further, and the positions it covers
  // are not searched.
  int niceLength = kSmallestLevel.niceLength;
  // Optimal-parse passes per block, each with the costs of the previous pass's statistics.
  int parsePasses = kSmallestLevel.parsePasses;
  // Look for block boundaries where the statistics change; off gives one block per segment.
  bool splitBlocks = true;

  using Parse = EncoderParse;
  Parse parse = kSmallestLevel.parse;
  // Lazy: once the match waiting to be taken is this long, the next position searches only a
  // quarter of the candidates.
  int goodLength = kSmallestLevel.goodLength;
  // Lazy: a match this long is taken without searching the next position. Greedy: the positions
  // inside a match up to this long are entered into the chains, those of a longer one are not.
  int maxLazy = kSmallestLevel.maxLazy;

  // Segments of input coded side by side, each primed with the 32 KiB before it; the stream is
  // the same for every count. runTasks runs them (one after another when it is empty).
  int threads = 1;
  TaskRunner runTasks = {};
};

// The options of a level (below 1: level 1; above 9: level 9).
EncoderOptions LevelOptions(int level);

// Compresses `input` into one complete stream: first bit, one or more blocks, and the last-block
// bit in the stream's last byte, with no byte after it. Any input size, including 0.
std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input,
                                       const EncoderOptions &options);

// Makes the same stream from input that arrives in parts, in bounded memory: it holds `threads`
// segments of input (1 MiB each), the 32 KiB before them and the 256 bytes after them, and hands
// back the stream's bytes as they are completed. However the input is cut into parts, the stream
// is byte for byte the one EncodeStream makes of the whole.
class StreamEncoder {
public:
  explicit StreamEncoder(const EncoderOptions &options = {});
  ~StreamEncoder();
  // Takes the next part of the input; returns the stream bytes completed so far.
  std::vector<std::uint8_t> Add(std::span<const std::uint8_t> part);
  // Codes the rest of the input and ends the stream; returns the remaining stream bytes. Nothing
  // may be added afterwards.
  std::vector<std::uint8_t> Finish();

private:
  // Codes `count` segments after the history, the last of them `lastLength` long; `last` when
  // they end the input.
  void EncodeSegments(std::size_t count, std::size_t lastLength, bool last);

  EncoderOptions options_;
  // The history that matches may reach (the decoder's 256 zero bytes at first, then the latest
  // coded input), followed by the input not yet coded.
  std::vector<std::uint8_t> data_;
  std::size_t historySize_;
  encoder::BitWriter out_;
  // Each thread's tables and buffers, kept from one call of EncodeSegments to the next.
  std::vector<std::unique_ptr<encoder::SegmentWork>> work_;
};

} // namespace kel
