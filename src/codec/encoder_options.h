// The encoder's settings, and the table of kel_codec's levels 1 to 9 that gives them: every level's
// parse and numbers in one place. The parses and the match finders read the settings; the driver
// (encoder.h) takes them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

namespace kel {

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
inline EncoderOptions LevelOptions(int level) {
  const EncoderLevel &row = kLevels[std::clamp(level, kMinLevel, kMaxLevel) - kMinLevel];
  EncoderOptions options;
  options.parse = row.parse;
  options.maxChain = row.maxChain;
  options.niceLength = row.niceLength;
  options.goodLength = row.goodLength;
  options.maxLazy = row.maxLazy;
  options.parsePasses = row.parsePasses;
  return options;
}

} // namespace kel
