// The fixed numbers of the packed stream format, written once for everything that reads or
// writes it: the decoder (unpack.cpp), the encoder's stream writer and the tests' stream builder.
// How the format uses them is told at the top of unpack.cpp.
#pragma once

namespace kel::stream_format {

// The three codes of a block and their alphabets.
//   LitDistTable:  symbols 0..255 are literal bytes, 256..271 the distance classes 0..15
//   MatchLenTable: symbol m is the match length m + kMinMatch
//   code-length code: symbol 0 is one length 0, 1 and 2 are runs of zeros (see below), and
//                     kLengthSymbolBase + L is the length L (1..16)
inline constexpr int kLiteralSymbols = 256;
inline constexpr int kFirstDistanceSymbol = kLiteralSymbols;
inline constexpr int kDistanceClasses = 16;
inline constexpr int kLitDistSymbols = kLiteralSymbols + kDistanceClasses; // 272
inline constexpr int kMatchLenSymbols = 254;
inline constexpr int kCodeLenSymbols = 19;
inline constexpr int kMaxCodeLength = 16;

// Matches: distance class c is followed by c - 1 extra bits x when c >= 2; its distance is 1 for
// c = 0, 2 for c = 1 and 2^(c-1) + x + 1 above.
inline constexpr int kMinMatch = 3;
inline constexpr int kMaxMatch = 256;
inline constexpr int kMaxDistance = 32767;
// The decoder puts this many zero bytes in front of the output, so a match at the start may
// reach back into them; a match never reaches further back than that.
inline constexpr int kPrimedZeros = 256;

// The end-of-block marker: the last distance class with all its extra bits set (which would be
// distance 32768), followed by one bit that is 1 after the last block.
inline constexpr int kEndOfBlockSymbol = kLitDistSymbols - 1; // 271
inline constexpr int kEndOfBlockExtraBits = kDistanceClasses - 2;
inline constexpr int kEndOfBlockExtra = (1 << kEndOfBlockExtraBits) - 1; // 0x3FFF

// A table's code lengths. First the code-length code: kCodeLenCountBits t (the last t of its
// symbols are unused; 19 or more means all), then each other length in kCodeLenLengthBits, where
// the value kUnaryLengthStart is followed by one 1 bit per unit above it and a closing 0 bit.
// Then kSymbolCountBits t (the last t main symbols are unused) and the other lengths as
// code-length symbols.
inline constexpr int kCodeLenCountBits = 5;
inline constexpr int kCodeLenLengthBits = 3;
inline constexpr int kUnaryLengthStart = 7;
inline constexpr int kSymbolCountBits = 9;
// Code-length symbols 1 and 2: a run of zeros, its length above the minimum in the extra field.
inline constexpr int kShortZeroRunSymbol = 1;
inline constexpr int kShortZeroRunBits = 4;
inline constexpr int kShortZeroRunMin = 3;
inline constexpr int kShortZeroRunMax = kShortZeroRunMin + (1 << kShortZeroRunBits) - 1;
inline constexpr int kLongZeroRunSymbol = 2;
inline constexpr int kLongZeroRunBits = 9;
inline constexpr int kLongZeroRunMin = 20;
inline constexpr int kLongZeroRunMax = kLongZeroRunMin + (1 << kLongZeroRunBits) - 1;
inline constexpr int kLengthSymbolBase = 2;

static_assert(kMatchLenSymbols == kMaxMatch - kMinMatch + 1);
static_assert((1 << (kDistanceClasses - 2)) + kEndOfBlockExtra + 1 == kMaxDistance + 1,
              "the marker's extra value is the one just past the longest distance");
static_assert(kCodeLenSymbols == kLengthSymbolBase + kMaxCodeLength + 1);
static_assert(kShortZeroRunMax == 18 && kLongZeroRunMax == 531);

} // namespace kel::stream_format
