// Internals of the decoder that its tests reach: the decoding table's entries and its builder, the
// input state a run leaves behind, and the switch of the fast item loop. Nothing outside the
// decoder and its tests includes this.
#pragma once

#include "codec/stream_format.h"
#include "codec/unpack.h"

#include <cstdint>

namespace kel::unpack_internal {

// Direct table (DecodeTable::Direct, unpack.h): 256 entries indexed by the next 8 bits of the
// stream, the first bit in bit 0.
//   leaf entry     (value <= kMaxLeafEntry): bits 15..11 code length 1..8, bits 10..0 symbol
//   subtree entry  (value >  kMaxLeafEntry): kSubtreeEntry | reference of the node pair that
//                                            decodes the code's ninth bit
inline constexpr std::uint16_t kMaxLeafEntry = 0x4777;
inline constexpr std::uint16_t kSubtreeEntry = 0xF800;
inline constexpr std::uint16_t kEntryValueMask = 0x07FF;
inline constexpr std::uint32_t kEntryLengthShift = 11;
static_assert((kDirectBits << kEntryLengthShift | (kMaxSymbols - 1)) <= kMaxLeafEntry,
              "every leaf entry tests as a leaf");
static_assert(kSubtreeEntry > kMaxLeafEntry, "every subtree entry tests as a subtree");
static_assert(kMaxTreeSlots - 1 <= kEntryValueMask, "tree references fit the entry");
//
// Tree (DecodeTable::Tree): slot 0 holds the reference of the root's node pair; a node pair is two
// adjacent slots (0 branch, then 1 branch). A slot that is positive as int16 refers to a child
// pair; 0 or less is a leaf holding minus its symbol. All three codes of a block use this one
// shape, sized for the largest alphabet.

// Builds `table` from the code lengths of symbols 0..k-1 (k <= kMaxSymbols). Lengths 0 and above 16
// give no code. Returns kBuildTableOk when the lengths describe a complete prefix code of at least
// two symbols, kBuildTableBadLengths otherwise (the table is then unusable).
std::uint32_t BuildTable(const std::uint8_t *lengths, std::uint32_t k, DecodeTable &table);

// RefillsLeft as the latest Unpack run on `work` left it: 2 unless the symbol decoder had to top up
// its bits after the input had ended.
std::uint32_t RefillsLeftAfterRun(const WorkArea &work);

// Turns the fast item loop off or on for the runs on `work` (on in a zeroed work area). Without it
// every item goes through GetBits and DecodeSymbol one field at a time; the results must be the
// same in every respect.
void UseFastItemLoop(WorkArea &work, bool use);

} // namespace kel::unpack_internal
