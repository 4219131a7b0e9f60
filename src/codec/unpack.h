// Decoder of the packed stream format: LZ77 back-references into a 32 KiB window, coded with two
// Huffman codes per block whose code lengths are themselves Huffman-coded. Driven through a read
// and a write callback; all its state is the work area the caller passes in, so runs on different
// work areas are independent of each other.
#pragma once

#include "codec/stream_format.h"

#include <cstdint>

namespace kel {

// Stores up to `count` bytes at `buffer` and returns how many; 0 means the input has ended. Until
// then every call must deliver at least 2 bytes. Unpack always asks for 8192. `context` is the
// pointer the caller gave Unpack.
using TUnpackReadProc = std::uint32_t (*)(void *context, std::uint8_t *buffer, std::uint32_t count);
// Takes `count` (>= 1) decoded bytes, valid only during the call: 32768 per window hand-over, and
// what remains (1 to 33023) at the end. The bytes lie in the decoder's window and later matches
// copy from them, so the callback leaves them unchanged. Returning 1 stops the decoder.
using TUnpackWriteProc = std::uint32_t (*)(void *context, const std::uint8_t *buffer,
                                           std::uint32_t count);

// Every result of the decoder, in one list.
// Unpack's status:
//   kUnpackOk         the stream was decoded to its end, or the write callback stopped the run
//   kUnpackBadStream  a table's code lengths were not a usable code, or the input ended inside a
//                     code or field; what was decoded before has been handed over
// BuildTable's result, and that of the table readers built on it:
//   kBuildTableOk          the table was built
//   kBuildTableBadLengths  the lengths are not a complete code of at least two symbols
inline constexpr std::uint32_t kUnpackOk = 0;
inline constexpr std::uint32_t kUnpackBadStream = 2;
inline constexpr std::uint32_t kBuildTableOk = 0;
inline constexpr std::uint32_t kBuildTableBadLengths = 1;

// What a run ended with.
struct UnpackResult {
  std::uint32_t Status; // kUnpackOk or kUnpackBadStream
  // The bits of the latest delivery that the run left unread: after a stream that ended where its
  // last bit lies, those of its last byte plus 8 for every byte delivered after it. Negative when
  // the run used bits past the end of the input, which a well-formed stream never does. So a
  // caller tells bytes after a stream (8 or more) from a stream cut short (below 0).
  std::int32_t UnreadBits;
};

// The work area: its layout is the decoder's own (unpack.cpp), and only its size matters to a
// caller, some 53 KiB. The caller makes one zeroed (`UnpackWorkArea work{};`, or in static
// storage) and passes it to every run; a run leaves its window behind, where a match of the next
// run on the same area that reaches before the 256 primed zero bytes would find it.
namespace unpack_internal {

// The largest alphabet of a block: 256 literals and 16 distance classes.
inline constexpr std::uint32_t kMaxSymbols = stream_format::kLitDistSymbols;
inline constexpr std::uint32_t kMaxTreeSlots = 2 * kMaxSymbols - 1;
inline constexpr std::uint32_t kDirectBits = 8;
inline constexpr std::uint32_t kDirectSize = 1u << kDirectBits;
// The fast item loop's lookup of the two main codes by their next 11 bits.
inline constexpr std::uint32_t kWideBits = 11;

inline constexpr std::uint32_t kInBufSize = 8192;
inline constexpr std::uint32_t kHistorySize = 32768;
inline constexpr std::uint32_t kWindowSize = kHistorySize + 2 * stream_format::kMaxMatch;

// One Huffman code of a block: a direct table of 256 entries indexed by the next 8 bits of the
// stream and a tree for the longer codes (unpack_internal.h tells the entries).
struct DecodeTable {
  std::uint16_t Direct[kDirectSize];
  std::uint16_t Tree[kMaxTreeSlots];
};

// Input and bit state of a run (reset by Unpack).
struct BitInput {
  // InBufStorage[0] takes a byte carried over from the previous delivery when GetBits needs a word
  // across two deliveries; deliveries land at InBuf = InBufStorage + 1.
  std::uint8_t InBufStorage[1 + kInBufSize];
  std::uint32_t InPos;    // index into InBuf of the next unread byte
  std::uint32_t InEnd;    // index into InBuf one past the latest delivery
  std::uint32_t BitBuf;   // unused bits, next bit in bit 0; 16 bits wide, bits >= BitCount are 0
  std::uint32_t BitCount; // 0..16
  bool InputEnded;
  std::uint16_t RefillsLeft;
  // Set when the run is abandoned because the input ended inside a code or field; from then on
  // nothing more is decoded and the run goes to its final hand-over.
  bool Abandoned;
  TUnpackReadProc ReadProc;
  void *Context;
};

struct WorkArea {
  BitInput In;
  TUnpackWriteProc WriteProc;

  std::uint8_t Window[kWindowSize];
  std::uint32_t OutPos;
  bool FirstWindow;

  DecodeTable CodeLenTable;
  DecodeTable LitDistTable;
  DecodeTable MatchLenTable;
  // 11-bit lookups of the two main codes for the fast item loop (see BuildWideTable).
  std::uint16_t LitDistWide[1u << kWideBits];
  std::uint16_t MatchLenWide[1u << kWideBits];
  std::uint8_t CodeLenLengths[stream_format::kCodeLenSymbols];
  std::uint8_t SymbolLengths[stream_format::kLitDistSymbols];
  std::uint16_t Status;
  // The tests' switch: every item through the field-by-field functions (see UseFastItemLoop).
  bool SlowItemsOnly;
};

} // namespace unpack_internal

using UnpackWorkArea = unpack_internal::WorkArea;

// Decodes one stream with the state in `work`; `context` is handed to both callbacks.
UnpackResult Unpack(UnpackWorkArea &work, TUnpackReadProc ReadProc, TUnpackWriteProc WriteProc,
                    void *context);

} // namespace kel
