// log2 in fixed point, by integers alone, for the encoder's prices (parse.cpp) and the block
// splitter's estimate (block_splitter.cpp): the same input and options must give the same stream
// on every build, and a library's log2 is not the same in every math library, nor floating point
// on the x87 and on SSE.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace kel::encoder {

// log2 in fixed point, in 1/65536 bits.
inline constexpr int kLog2FractionBits = 16;
inline constexpr std::uint32_t kLog2One = std::uint32_t{1} << kLog2FractionBits;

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
inline constexpr int kLog2TableBits = 10;
inline constexpr auto kLog2Table = [] {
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

} // namespace kel::encoder
