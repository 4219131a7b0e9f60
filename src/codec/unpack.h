// Decoder of the packed stream format: LZ77 back-references into a 32 KiB window, coded with two
// Huffman codes per block whose code lengths are themselves Huffman-coded. Driven through a read
// and a write callback; the state is one static work area, so Unpack is not re-entrant.
#pragma once

#include <cstdint>

namespace kel {

// Stores up to `count` bytes at `buffer` and returns how many; 0 means the input has ended. Until
// then every call must deliver at least 2 bytes. Unpack always asks for 8192.
using TUnpackReadProc = std::uint32_t (*)(std::uint8_t *buffer, std::uint32_t count);
// Takes `count` (>= 1) decoded bytes, valid only during the call: 32768 per window hand-over, and
// what remains (1 to 33023) at the end. The bytes lie in the decoder's window and later matches
// copy from them, so the callback leaves them unchanged. Returning 1 stops the decoder.
using TUnpackWriteProc = std::uint32_t (*)(const std::uint8_t *buffer, std::uint32_t count);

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

std::uint32_t Unpack(TUnpackReadProc ReadProc, TUnpackWriteProc WriteProc);

} // namespace kel
