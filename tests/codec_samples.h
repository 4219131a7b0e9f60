// Inputs for the codec's tests, made by generators whose output the language fixes (mt19937), so
// that every build makes the same bytes; and the streams every build must make of one of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace kel::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto &b : out)
    b = static_cast<std::uint8_t>(rng());
  return out;
}

// Words from a small vocabulary with punctuation and line breaks: text-like statistics.
inline Bytes TextBytes(std::size_t size, std::uint32_t seed) {
  static const char *const kWords[] = {"the",     "archive", "member", "of",    "stream",
                                       "window",  "a",       "match",  "block", "code",
                                       "length",  "decoder", "and",    "to",    "is",
                                       "Huffman", "literal", "table",  "bits",  "distance"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string word = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), word.begin(), word.end());
    const std::uint32_t r = rng() % 16;
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
  }
  out.resize(size);
  return out;
}

// Runs of one byte value with random lengths, some longer than the longest match. The value is
// drawn before the length, in statements of their own: the order in which a call's arguments are
// evaluated differs between compilers, and every build must make the same bytes.
inline Bytes RunBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const auto value = static_cast<std::uint8_t>(rng() % 4);
    const std::size_t length = 1 + rng() % 600;
    out.insert(out.end(), length, value);
  }
  out.resize(size);
  return out;
}

// Fixed-size binary records: a counter, small numbers, a tag, padding. Table-like data.
inline Bytes RecordBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (std::uint32_t n = 0; out.size() < size; ++n) {
    const std::uint8_t record[16] = {static_cast<std::uint8_t>(n),
                                     static_cast<std::uint8_t>(n >> 8),
                                     static_cast<std::uint8_t>(n >> 16),
                                     0,
                                     static_cast<std::uint8_t>(rng() % 8),
                                     static_cast<std::uint8_t>(rng() % 200),
                                     'R',
                                     'E',
                                     'C',
                                     static_cast<std::uint8_t>(n % 3),
                                     0,
                                     0,
                                     0xFF,
                                     0xFF,
                                     static_cast<std::uint8_t>(rng()),
                                     0};
    out.insert(out.end(), record, record + 16);
  }
  out.resize(size);
  return out;
}

// Pieces of the other kinds one after another, so that the statistics change along the way.
inline Bytes MixedBytes(std::size_t size, std::uint32_t seed) {
  Bytes out;
  for (std::uint32_t piece = 0; out.size() < size; ++piece) {
    const std::size_t n = std::min<std::size_t>(size - out.size(), 100000 + piece * 7919);
    Bytes part;
    switch (piece % 4) {
    case 0:
      part = TextBytes(n, seed + piece);
      break;
    case 1:
      part = RandomBytes(n, seed + piece);
      break;
    case 2:
      part = RecordBytes(n, seed + piece);
      break;
    default:
      part = RunBytes(n, seed + piece);
      break;
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// FNV-1a, 64 bits: a fingerprint of a stream that every build computes alike.
inline std::uint64_t Fingerprint(const Bytes &bytes) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const std::uint8_t b : bytes)
    hash = (hash ^ b) * 0x100000001B3u;
  return hash;
}

// The same input, level and settings must give the same bytes wherever the encoder runs: 64- and
// 32-bit Linux, both Windows builds, static or dynamic. So these are the streams of each level,
// 1 to 9, for EveryBuildInput(), as the 64-bit Linux build made them, and every other build must
// make them too (the 32-bit Linux build runs codec_tests under qemu, the Windows builds
// windows_runtime_tests under Wine). They pin no particular choice of the encoder. The input mixes
// text, random bytes, records and runs, so each level splits it into several blocks and level 9
// prices its parse. (When level 9 priced with floating point, the 32-bit builds made other bytes.)
struct StreamFingerprint {
  std::size_t size;
  std::uint64_t fingerprint;
};
inline constexpr StreamFingerprint kEveryBuildStreams[] = {
    {185772, 0xC556F8F74BA0CB41}, // level 1
    {184083, 0x82117F096F515268}, // level 2
    {182031, 0xEF7421068FD5247E}, // level 3
    {179888, 0xD53E06BD9901FBA3}, // level 4
    {180130, 0x8943D504E1C1DABA}, // level 5
    {179050, 0x7B4691873693DC41}, // level 6
    {177124, 0xA6F1179749507270}, // level 7
    {175611, 0xC7BFC06FEC8468BE}, // level 8
    {172175, 0x21E4B94EA1E6A37F}, // level 9
};
static_assert(std::size(kEveryBuildStreams) == 9);
inline Bytes EveryBuildInput() {
  return MixedBytes(450000, 12);
}

} // namespace kel::test
