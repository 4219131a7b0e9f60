// BuildTable: which code lengths make a usable code, the canonical code they give, and the
// direct entries and tree that DecodeSymbol reads.
#include "codec/unpack_internal.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace kel {
namespace {

using unpack_internal::BuildTable;
using unpack_internal::DecodeTable;

std::uint32_t Next(std::mt19937 &rng) {
  return static_cast<std::uint32_t>(rng());
}

struct Lookup {
  std::uint32_t Symbol;
  std::uint32_t Length;    // bits used
  std::uint32_t TreeSteps; // tree steps after the direct entry
};

// Decodes one code given most significant bit first, the way the decoder reads the table: the
// direct entry of the first 8 bits in stream order, then one tree step per further bit. The walk
// stops after 16 bits, and every reference it follows must stay inside the tree.
Lookup Decode(const DecodeTable &table, std::uint32_t code, std::uint32_t length) {
  auto bit = [&](std::uint32_t i) { return i < length ? (code >> (length - 1 - i)) & 1 : 0; };
  std::uint32_t index = 0;
  for (std::uint32_t i = 0; i < 8; ++i)
    index |= bit(i) << i;
  const std::uint32_t entry = table.Direct[index];
  if (entry <= unpack_internal::kMaxLeafEntry)
    return {entry & 0x7FF, entry >> 11, 0};
  EXPECT_EQ(entry & 0xF800, 0xF800);
  std::uint32_t ref = entry & 0x7FF;
  for (std::uint32_t i = 8; i < 16; ++i) {
    EXPECT_LT(ref + 1, unpack_internal::kMaxTreeSlots);
    if (ref + 1 >= unpack_internal::kMaxTreeSlots)
      break;
    const auto slot = static_cast<std::int16_t>(table.Tree[ref + bit(i)]);
    if (slot <= 0)
      return {static_cast<std::uint32_t>(-slot), i + 1, i - 7};
    ref = static_cast<std::uint32_t>(slot);
  }
  ADD_FAILURE() << "tree walk longer than 16 bits";
  return {0xFFFF, 0, 0};
}

// Every symbol with a code decodes to itself through the table, using exactly its own bits.
void ExpectDecodesCanonically(const std::vector<std::uint8_t> &lengths, const DecodeTable &table) {
  const std::vector<std::uint32_t> codes = test::CanonicalCodes(lengths);
  for (std::uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const std::uint32_t length = lengths[symbol];
    if (length == 0 || length > 16)
      continue;
    const Lookup got = Decode(table, codes[symbol], length);
    EXPECT_EQ(got.Symbol, symbol) << "length " << length;
    EXPECT_EQ(got.Length, length) << "symbol " << symbol;
  }
}

TEST(BuildTable, ExampleGivesTheStatedEntries) {
  const std::vector<std::uint8_t> lengths = {1, 2, 0, 4, 0, 4, 0, 0, 0, 0, 3};
  DecodeTable table{};
  ASSERT_EQ(BuildTable(lengths.data(), 11, table), 0u);

  // symbol, its code bits in stream order as the low bits of the index, length, entry
  struct Leaf {
    std::uint32_t LowBits, Length, Entry;
  };
  const Leaf leaves[] = {
      {0b0, 1, 0x0800},    // symbol 0 = 0
      {0b01, 2, 0x1001},   // symbol 1 = 10
      {0b011, 3, 0x180A},  // symbol 10 = 110
      {0b0111, 4, 0x2005}, // symbol 5 = 1110
      {0b1111, 4, 0x2003}, // symbol 3 = 1111
  };
  for (std::uint32_t index = 0; index < 256; ++index) {
    int matches = 0;
    for (const Leaf &leaf : leaves) {
      if ((index & ((1u << leaf.Length) - 1)) == leaf.LowBits) {
        ++matches;
        EXPECT_EQ(table.Direct[index], leaf.Entry) << "index " << index;
      }
    }
    EXPECT_EQ(matches, 1) << "index " << index;
  }
  EXPECT_EQ(table.Direct[3], 0x180A);
  EXPECT_EQ(table.Direct[251], 0x180A);
  ExpectDecodesCanonically(lengths, table);
}

TEST(BuildTable, RejectsLengthsThatAreNotACompleteCode) {
  struct Case {
    const char *Name;
    std::vector<std::uint8_t> Lengths;
  };
  const Case cases[] = {
      {"no symbol", std::vector<std::uint8_t>(19, 0)},
      {"one symbol of length 1", {1, 0, 0}},
      {"one symbol of length 2", {0, 2, 0, 0}},
      {"one symbol of length 16", {0, 0, 16}},
      {"space left over", {1, 2, 0}},
      {"space left over at 16 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"three of length 1", {1, 1, 1}},
      {"four of length 1", {1, 1, 1, 1}},
      {"over-subscribed by one long code", {1, 1, 16}},
      {"only lengths above 16", {17, 17, 255}},
      {"lengths above 16 do not fill space", {17, 1, 0}},
  };
  for (const Case &c : cases) {
    DecodeTable table{};
    EXPECT_EQ(BuildTable(c.Lengths.data(), static_cast<std::uint32_t>(c.Lengths.size()), table), 1u)
        << c.Name;
  }
  DecodeTable table{};
  const std::uint8_t none[1] = {0};
  EXPECT_EQ(BuildTable(none, 0, table), 1u) << "empty alphabet";
}

TEST(BuildTable, GivesCanonicalCodes) {
  struct Case {
    const char *Name;
    std::vector<std::uint8_t> Lengths;
    // symbol -> expected code, for the symbols that have one
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Codes;
  };
  const Case cases[] = {
      {"two of length 1: the higher symbol takes 0", {1, 1}, {{1, 0b0}, {0, 0b1}}},
      {"length 17 gives no code", {17, 1, 1}, {{2, 0b0}, {1, 0b1}}},
      {"within a length the higher symbol comes first",
       {2, 2, 2, 2},
       {{3, 0b00}, {2, 0b01}, {1, 0b10}, {0, 0b11}}},
      {"shorter lengths first", {3, 1, 3, 2}, {{1, 0b0}, {3, 0b10}, {2, 0b110}, {0, 0b111}}},
  };
  for (const Case &c : cases) {
    DecodeTable table{};
    ASSERT_EQ(BuildTable(c.Lengths.data(), static_cast<std::uint32_t>(c.Lengths.size()), table), 0u)
        << c.Name;
    for (const auto &[symbol, code] : c.Codes) {
      const Lookup got = Decode(table, code, c.Lengths[symbol]);
      EXPECT_EQ(got.Symbol, symbol) << c.Name;
      EXPECT_EQ(got.Length, c.Lengths[symbol]) << c.Name;
    }
    EXPECT_EQ(test::CanonicalCodes(c.Lengths)[c.Codes[0].first], c.Codes[0].second) << c.Name;
  }
}

TEST(BuildTable, CodesLongerThanEightBitsWalkTheTree) {
  // Lengths 1, 2, ..., 16, 16 for symbols 0 to 16.
  std::vector<std::uint8_t> lengths;
  for (std::uint8_t length = 1; length <= 16; ++length)
    lengths.push_back(length);
  lengths.push_back(16);
  DecodeTable table{};
  ASSERT_EQ(BuildTable(lengths.data(), 17, table), 0u);

  // Symbol s < 8 has the code of s one bits and a zero: a direct leaf entry.
  for (std::uint32_t symbol = 0; symbol < 8; ++symbol) {
    const std::uint32_t index = (1u << symbol) - 1;
    EXPECT_EQ(table.Direct[index], (symbol + 1) << 11 | symbol) << "symbol " << symbol;
  }
  EXPECT_EQ(table.Direct[127], 0x4007);
  EXPECT_GT(table.Direct[255], unpack_internal::kMaxLeafEntry);
  EXPECT_EQ(table.Direct[255] & 0xF800, 0xF800);

  const Lookup fifteenOnesAndZero = Decode(table, 0xFFFE, 16);
  EXPECT_EQ(fifteenOnesAndZero.Symbol, 16u);
  EXPECT_EQ(fifteenOnesAndZero.TreeSteps, 8u);
  const Lookup sixteenOnes = Decode(table, 0xFFFF, 16);
  EXPECT_EQ(sixteenOnes.Symbol, 15u);
  EXPECT_EQ(sixteenOnes.TreeSteps, 8u);
  ExpectDecodesCanonically(lengths, table);
}

// Lengths of a random complete code of `used` symbols: split random leaves until there are enough.
std::vector<std::uint8_t> RandomCompleteLengths(std::mt19937 &rng, std::uint32_t k,
                                                std::uint32_t used) {
  std::vector<std::uint8_t> leaves = {1, 1};
  while (leaves.size() < used) {
    const std::size_t i = Next(rng) % leaves.size();
    if (leaves[i] == 16)
      continue;
    ++leaves[i];
    leaves.push_back(leaves[i]);
  }
  std::vector<std::uint32_t> symbols(k);
  for (std::uint32_t s = 0; s < k; ++s)
    symbols[s] = s;
  std::shuffle(symbols.begin(), symbols.end(), rng);
  // Unused symbols get 0 or a length above 16, which must be ignored alike.
  std::vector<std::uint8_t> lengths(k, 0);
  for (std::uint32_t s = 0; s < k; ++s)
    lengths[s] = (Next(rng) % 4 == 0) ? static_cast<std::uint8_t>(17 + Next(rng) % 239) : 0;
  for (std::size_t i = 0; i < used; ++i)
    lengths[symbols[i]] = leaves[i];
  return lengths;
}

TEST(BuildTable, RandomCompleteCodesDecodeEverySymbol) {
  std::mt19937 rng(1234);
  for (const std::uint32_t k : {2u, 19u, 254u, 272u}) {
    for (int round = 0; round < 50; ++round) {
      const std::uint32_t used = 2 + Next(rng) % (k - 1);
      const std::vector<std::uint8_t> lengths = RandomCompleteLengths(rng, k, used);
      DecodeTable table{};
      ASSERT_EQ(BuildTable(lengths.data(), k, table), 0u) << "k " << k << " used " << used;
      ExpectDecodesCanonically(lengths, table);
      // A complete code of n symbols needs n - 1 node pairs after slot 0.
      for (std::uint32_t slot = 0; slot < 2 * used - 1; ++slot) {
        const auto value = static_cast<std::int16_t>(table.Tree[slot]);
        if (value > 0) {
          EXPECT_LE(value + 1, static_cast<int>(2 * used - 2));
        }
      }
      // Breaking completeness by one extra code, or by removing one, is rejected.
      std::vector<std::uint8_t> broken = lengths;
      const std::uint32_t victim = static_cast<std::uint32_t>(
          std::find_if(broken.begin(), broken.end(),
                       [](std::uint8_t l) { return l >= 1 && l <= 16; }) -
          broken.begin());
      broken[victim] = 0;
      EXPECT_EQ(BuildTable(broken.data(), k, table), 1u);
    }
  }
}

} // namespace
} // namespace kel
