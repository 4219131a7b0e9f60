// Internals of the decoder that its tests reach: the decoding table and its builder, and a view
// of the input state a run leaves behind. Nothing outside the decoder, its tests and kel_codec
// (which tells a stream cut short and bytes after a stream from that view) includes this.
#pragma once

#include "codec/stream_format.h"

#include <cstdint>

namespace kel::unpack_internal {

// The largest alphabet of a block: 256 literals and 16 distance classes.
inline constexpr std::uint32_t kMaxSymbols = stream_format::kLitDistSymbols;
inline constexpr std::uint32_t kMaxTreeSlots = 2 * kMaxSymbols - 1;

// Direct table: 256 entries indexed by the next 8 bits of the stream, the first bit in bit 0.
//   leaf entry     (value <= kMaxLeafEntry): bits 15..11 code length 1..8, bits 10..0 symbol
//   subtree entry  (value >  kMaxLeafEntry): kSubtreeEntry | reference of the node pair that
//                                            decodes the code's ninth bit
inline constexpr std::uint32_t kDirectBits = 8;
inline constexpr std::uint32_t kDirectSize = 1u << kDirectBits;
inline constexpr std::uint16_t kMaxLeafEntry = 0x4777;
inline constexpr std::uint16_t kSubtreeEntry = 0xF800;
inline constexpr std::uint16_t kEntryValueMask = 0x07FF;
inline constexpr std::uint32_t kEntryLengthShift = 11;
static_assert((kDirectBits << kEntryLengthShift | (kMaxSymbols - 1)) <= kMaxLeafEntry,
              "every leaf entry tests as a leaf");
static_assert(kSubtreeEntry > kMaxLeafEntry, "every subtree entry tests as a subtree");
static_assert(kMaxTreeSlots - 1 <= kEntryValueMask, "tree references fit the entry");

// One Huffman code of a block. Tree slot 0 holds the reference of the root's node pair; a node pair
// is two adjacent slots (0 branch, then 1 branch). A slot that is positive as int16 refers to a
// child pair; 0 or less is a leaf holding minus its symbol. All three codes of a block use this
// one shape, sized for the largest alphabet.
struct DecodeTable {
  std::uint16_t Direct[kDirectSize];
  std::uint16_t Tree[kMaxTreeSlots];
};

// Builds `table` from the code lengths of symbols 0..k-1 (k <= kMaxSymbols). Lengths 0 and above 16
// give no code. Returns kBuildTableOk when the lengths describe a complete prefix code of at least
// two symbols, kBuildTableBadLengths otherwise (the table is then unusable).
std::uint32_t BuildTable(const std::uint8_t *lengths, std::uint32_t k, DecodeTable &table);

// RefillsLeft as the latest Unpack run left it: 2 unless the symbol decoder had to top up its bits
// after the input had ended.
std::uint32_t RefillsLeftAfterRun();

// The bits of the latest delivery that the latest Unpack run left unread: after a stream that
// ended where its last bit lies, those of its last byte plus 8 for every byte after it. Negative
// when the run used bits past the end of the input, which a well-formed stream never does.
std::int32_t UnreadBitsAfterRun();

// Turns the fast item loop off or on (on by default). Without it every item goes through
// GetBits and DecodeSymbol one field at a time; the results must be the same in every respect.
void UseFastItemLoop(bool use);

} // namespace kel::unpack_internal
