// The writing half of the packed stream format: bit packing, length-limited Huffman codes with
// the decoder's canonical code order, the coded form of a block's code lengths, and whole blocks.
// The parser in encoder.cpp decides what goes into a block; this file decides how it is spelled.
#pragma once

// The format's numbers, shared with the decoder.
#include "codec/stream_format.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::encoder {

using stream_format::kCodeLenSymbols;
using stream_format::kDistanceClasses;
using stream_format::kEndOfBlockExtra;
using stream_format::kEndOfBlockExtraBits;
using stream_format::kEndOfBlockSymbol;
using stream_format::kFirstDistanceSymbol;
using stream_format::kLitDistSymbols;
using stream_format::kMatchLenSymbols;
using stream_format::kMaxCodeLength;
using stream_format::kMaxDistance;
using stream_format::kMaxMatch;
using stream_format::kMinMatch;
using stream_format::kPrimedZeros;

// One parsed item: a literal (length 1, value = the byte) or a match (length 3 to 256,
// value = distance 1 to 32767).
struct Item {
  std::uint16_t length;
  std::uint16_t value;
};

// Distance class (0 to 15) of a distance, and the extra field that follows its symbol.
struct DistanceCode {
  int distanceClass;
  int extraBits;
  std::uint32_t extra;
};
inline DistanceCode CodeDistance(int distance) {
  if (distance <= 2)
    return {distance - 1, 0, 0};
  // Class c >= 2 covers distances 2^n + 1 to 2^(n+1) with n = c - 1 extra bits.
  const auto d = static_cast<std::uint32_t>(distance - 1);
  const int n = std::bit_width(d) - 1;
  return {n + 1, n, d - (1u << n)};
}
inline int ExtraBitsOfSymbol(int litDistSymbol) {
  const int distanceClass = litDistSymbol - kFirstDistanceSymbol;
  return distanceClass >= 2 ? distanceClass - 1 : 0;
}

// Packs fields least significant bit first. Finish() fills the last byte with zero bits, so the
// stream ends in the byte that holds its last bit.
class BitWriter {
public:
  void Put(std::uint32_t value, int bitCount) {
    assert(bitCount >= 0 && bitCount <= 32);
    assert(bitCount == 32 || (value >> bitCount) == 0);
    accumulator_ |= static_cast<std::uint64_t>(value) << accumulatedBits_;
    accumulatedBits_ += bitCount;
    if (accumulatedBits_ >= 32)
      Flush32();
  }
  std::uint64_t BitCount() const { return (taken_ + bytes_.size()) * 8 + accumulatedBits_; }
  // Hands over the whole bytes written so far, so that a long stream need not stay in memory;
  // the bits of an unfinished byte stay for the next Put or Finish.
  std::vector<std::uint8_t> TakeBytes();
  std::vector<std::uint8_t> Finish();
  // Puts every bit that `piece` holds after the bits written so far (piece keeps them).
  void Append(const BitWriter &piece);
  // Empties the writer for a new piece, keeping its buffer.
  void Clear();

private:
  // Moves the accumulator's lowest 32 bits into the bytes.
  void Flush32();

  std::vector<std::uint8_t> bytes_;
  std::uint64_t taken_ = 0; // bytes handed over by TakeBytes
  std::uint64_t accumulator_ = 0;
  int accumulatedBits_ = 0;
};

// Code lengths from 1 to `limit` for the symbols of nonzero frequency, forming a complete code.
// When fewer than two symbols are used, the lowest-numbered unused symbols get a code too, since
// the decoder rejects a code of fewer than two symbols.
void BuildCodeLengths(std::span<const std::uint32_t> frequencies, int limit,
                      std::span<std::uint8_t> lengths);

// The decoder's canonical codes: lengths ascending, and within one length the symbols in
// descending order take consecutive codes. Each code is returned bit-reversed, ready for Put().
void AssignCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes);

// A main table's code lengths in their coded form: the code-length code, the trailing-zero
// counts, and the code-length symbols with their extra fields.
struct TablePlan {
  struct Op {
    std::uint8_t symbol;
    std::uint16_t extra;
  };
  std::array<std::uint8_t, kCodeLenSymbols> codeLenLengths{};
  std::array<std::uint16_t, kCodeLenSymbols> codeLenCodes{};
  int codeLenTrailing = 0; // the 5-bit count
  int trailing = 0;        // the 9-bit count
  std::array<Op, kLitDistSymbols> ops{};
  int opCount = 0;
  std::uint32_t bits = 0; // size of everything above in the stream
};
TablePlan PlanTable(std::span<const std::uint8_t> lengths);
void WriteTable(BitWriter &out, const TablePlan &plan);

// Symbol counts of one block's items (the end-of-block marker is added when codes are made).
struct Histogram {
  std::array<std::uint32_t, kLitDistSymbols> litDist{};
  std::array<std::uint32_t, kMatchLenSymbols> matchLen{};
};
void CountItems(std::span<const Item> items, Histogram &histogram);

struct BlockCodes {
  std::array<std::uint8_t, kLitDistSymbols> litDistLengths{};
  std::array<std::uint16_t, kLitDistSymbols> litDistCodes{};
  std::array<std::uint8_t, kMatchLenSymbols> matchLenLengths{};
  std::array<std::uint16_t, kMatchLenSymbols> matchLenCodes{};
  TablePlan litDistPlan;
  TablePlan matchLenPlan;
};
// How a block's code lengths are chosen: Huffman's lengths for its counts, or, of several codes
// tried (Huffman's among them), the one that sends its symbols and its tables in the fewest bits,
// which takes some ten times as long.
enum class CodeLengths { Huffman, Smallest };
BlockCodes MakeBlockCodes(const Histogram &histogram, CodeLengths choice);
// Exact size in bits of a block with these statistics coded with the codes MakeBlockCodes makes:
// tables, items, end-of-block marker and the last-block bit.
std::uint64_t BlockBits(const Histogram &histogram, CodeLengths choice);
void WriteBlock(BitWriter &out, std::span<const Item> items, const BlockCodes &codes,
                bool lastBlock);

} // namespace kel::encoder
