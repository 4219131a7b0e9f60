// The decoder of the packed stream format: kel_unpack unpacks its message image with it at
// start-up, and kel_codec decodes streams with it.
//
// The stream is one sequence of bits, taken from each byte least significant bit first. Fixed
// fields of n bits (GetBits) have their first bit in bit 0; Huffman codes (DecodeSymbol) are read
// one bit at a time, most significant bit first. The format's numbers are in stream_format.h.
//
//   stream = 1 ignored bit, then blocks; each block ends with the end-of-block marker and one bit
//            that is 1 after the last block.
//   block  = the code lengths of LitDistTable (272 symbols), those of MatchLenTable (254 symbols),
//            then items. An item starts with a LitDistTable symbol s:
//              s < 256      the literal byte s
//              s = 256..271 distance class c = s - 256: distance 1 (c = 0), 2 (c = 1), or
//                           2^n + x + 1 with n = c - 1 extra bits x (c >= 2); then a MatchLenTable
//                           symbol m gives the length m + 3 (3..256). Class 15 with x = 0x3FFF
//                           is the end-of-block marker instead.
//   table  = the code-length code first: 5 bits t, then for symbols 0..18-t a 3-bit length v, where
//            v = 7 is followed by one 1 bit per extra unit and a closing 0 bit, counted in a byte
//            (a count past 255 wraps round); the last t symbols are unused. Then 9 bits t (the last
//            t main symbols are unused) and the other lengths as code-length symbols c: 0 one zero,
//            1 + 4 bits r (r + 3 zeros), 2 + 9 bits r (r + 20 zeros), 3..18 the length c - 2.
//
// Codes are canonical: by increasing length, and within one length by decreasing symbol number,
// symbols take consecutive code values. Lengths 0 and above 16 give no code. Each of the four codes
// of a block must be complete (its code space filled exactly) and have at least two symbols, or
// the stream is rejected.
//
// Decoding tables. The three codes of a block (the code-length code, LitDistTable, MatchLenTable)
// each have a DecodeTable of one shape, sized for the largest alphabet (unpack_internal.h):
//   - a direct table of 256 16-bit entries indexed by the next 8 bits of the stream, the first bit
//     in bit 0. A leaf entry (at most 0x4777) holds the code length 1..8 in bits 15..11 and the
//     symbol in bits 10..0; a subtree entry (0xF800 | r) names the tree's node pair r that
//     decodes the ninth bit.
//   - a tree of 543 slots that holds the whole code: slot 0 refers to the root's node pair, a pair
//     is two adjacent slots (0 branch, then 1 branch), a slot positive as int16 refers to a child
//     pair and one of 0 or less is a leaf holding minus its symbol.
// BuildTable fills both by walking the canonical code depth first. Its sort has scratch of its own
// on the stack, so reading a block's tables leaves the window untouched and nothing of it needs
// saving. For the fast item loop the two main codes also get an 11-bit table of 2048 entries each
// (BuildWideTable, made from the direct table and the tree once BuildTable has accepted them): a
// leaf entry as above with code lengths up to 11, or 0xF800 | the node pair that decodes the
// twelfth bit, so that only codes of 12 to 16 bits walk the tree there.
//
// Input arrives through the read callback in deliveries of up to 8192 bytes. GetBits takes 16-bit
// words and DecodeSymbol single bytes into a 16-bit bit buffer; DecodeSymbol looks the next 8 bits
// up in the direct table and walks the tree one bit at a time for longer codes. While a whole
// item's input is buffered, a fast loop decodes from a 64-bit reservoir instead, refilled eight
// bytes at a time, looks symbols up in the 11-bit tables, and carries the 16-bit state along by
// the same rules, so that the two agree at every item; the tables, and the items near the end of a
// delivery, go through the field-by-field functions.
//
// Output goes into a window of 32768 bytes of history plus 512 spare bytes. Bytes are handed to
// the write callback 32768 at a time once the output passes position 33024, and the rest at the
// end. Until the first hand-over the output starts at 32768 behind 256 zero bytes, so a match may
// reach up to 256 bytes before the first output byte.
//
// Failures are the small integers listed in unpack.h: BuildTable gives kBuildTableBadLengths for
// lengths that are not a usable code, and a run ends with kUnpackBadStream when a table is
// rejected or the input ends where a code or field still needs bytes. Input past the end of the
// delivered bytes is never read from outside the input buffer.
//
// Layout: the caller's work area (WorkArea, unpack.h) holds the input and bit state (BitInput),
// the window, the three tables, the two 11-bit tables, the code lengths being read and the tests'
// switch of the fast loop. Each function takes the part it works on as a parameter; the decoder
// has no state of its own outside it.
#include "codec/unpack.h"

#include "codec/stream_format.h"
#include "codec/unpack_internal.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace kel {

using namespace stream_format;
using unpack_internal::BitInput;
using unpack_internal::DecodeTable;
using unpack_internal::kDirectBits;
using unpack_internal::kDirectSize;
using unpack_internal::kEntryLengthShift;
using unpack_internal::kEntryValueMask;
using unpack_internal::kHistorySize;
using unpack_internal::kInBufSize;
using unpack_internal::kMaxLeafEntry;
using unpack_internal::kMaxSymbols;
using unpack_internal::kMaxTreeSlots;
using unpack_internal::kSubtreeEntry;
using unpack_internal::kWideBits;
using unpack_internal::kWindowSize;
using unpack_internal::WorkArea;

namespace {

static_assert(kMaxDistance < kHistorySize, "every distance reaches into the history");
// The output is handed over once it reaches this position; the spare bytes above it take the
// longest match that starts just below it.
constexpr std::uint32_t kHandOverPos = kHistorySize + kMaxMatch;
static_assert(kHandOverPos - 1 + kMaxMatch <= kWindowSize);
// The zero bytes in front of the first output byte lie in the history below it.
static_assert(kPrimedZeros <= kHistorySize);

static_assert(kLitDistSymbols <= kMaxSymbols && kMatchLenSymbols <= kMaxSymbols);
static_assert(kLitDistSymbols >= kMatchLenSymbols, "SymbolLengths holds either table");
static_assert(kCodeLenSymbols <= kMaxSymbols);

std::uint8_t *InBuf(BitInput &in) {
  return in.InBufStorage + 1;
}

std::uint32_t FillInput(BitInput &in) {
  if (in.InputEnded)
    return 0;
  std::uint32_t n = in.ReadProc(in.Context, InBuf(in), kInBufSize);
  // A reader that claims more than it was asked for cannot have stored it; take what fits.
  if (n > kInBufSize)
    n = kInBufSize;
  in.InPos = 0;
  in.InEnd = n;
  if (n == 0)
    in.InputEnded = true;
  return n;
}

std::uint32_t BytesLeft(const BitInput &in) {
  return in.InEnd > in.InPos ? in.InEnd - in.InPos : 0;
}

// The next n (1..16) bits of the stream, first bit in bit 0. A word whose second byte lies past the
// end of the input gives meaningless bits there (a well-formed stream may end that way); a word
// with no input byte at all abandons the run, so a cut stream cannot keep the decoder reading.
std::uint32_t GetBits(BitInput &in, std::uint32_t n) {
  if (in.BitCount >= n) {
    const std::uint32_t result = in.BitBuf & ((1u << n) - 1);
    in.BitBuf >>= n;
    in.BitCount -= n;
    return result;
  }
  std::uint32_t w;
  const std::uint32_t left = BytesLeft(in);
  if (left >= 2) {
    w = InBuf(in)[in.InPos] | static_cast<std::uint32_t>(InBuf(in)[in.InPos + 1]) << 8;
    in.InPos += 2;
  } else if (left == 1) {
    in.InBufStorage[0] = InBuf(in)[in.InPos];
    FillInput(in);
    // The carried byte then the first byte of the new delivery, or a stale one if there was none.
    w = in.InBufStorage[0] | static_cast<std::uint32_t>(InBuf(in)[0]) << 8;
    in.InPos = 1;
  } else {
    if (FillInput(in) == 0) {
      in.Abandoned = true;
      return 0;
    }
    // After a one-byte delivery (which breaks the reader's contract) the second byte is stale.
    w = InBuf(in)[0] | static_cast<std::uint32_t>(InBuf(in)[1]) << 8;
    in.InPos = 2;
  }
  const std::uint32_t result = (in.BitBuf | w << in.BitCount) & ((1u << n) - 1);
  in.BitBuf = w >> (n - in.BitCount);
  in.BitCount = 16 + in.BitCount - n;
  return result;
}

// The next input byte for the symbol decoder, or -1 when the read delivered nothing.
int NextByteOrNothing(BitInput &in) {
  if (in.InPos < in.InEnd)
    return InBuf(in)[in.InPos++];
  if (FillInput(in) == 0)
    return -1;
  in.InPos = 1;
  return InBuf(in)[0];
}

constexpr std::uint32_t kNoSymbol = 0xFFFF;

// The next symbol in the code of `table`, or kNoSymbol when the run was abandoned.
std::uint32_t DecodeSymbol(BitInput &in, const DecodeTable &table) {
  if (in.BitCount < 8) {
    int byte = NextByteOrNothing(in);
    if (byte < 0) {
      // A short code near the end of a well-formed stream can top up past its last byte once;
      // the byte then means nothing. The second time the stream has really run out.
      if (--in.RefillsLeft == 0) {
        in.Abandoned = true;
        return kNoSymbol;
      }
      byte = InBuf(in)[0];
      in.InPos = 1;
    }
    in.BitBuf |= static_cast<std::uint32_t>(byte) << in.BitCount;
    in.BitCount += 8;
  }
  const std::uint32_t entry = table.Direct[in.BitBuf & 0xFF];
  if (entry <= kMaxLeafEntry) {
    const std::uint32_t length = entry >> kEntryLengthShift;
    in.BitBuf >>= length;
    in.BitCount -= length;
    return entry & kEntryValueMask;
  }
  in.BitBuf >>= 8;
  in.BitCount -= 8;
  // Walk the tree one bit per step from the ninth bit on; a complete code ends within 16 bits.
  std::uint32_t ref = entry & kEntryValueMask;
  for (std::uint32_t depth = 9; depth <= kMaxCodeLength; ++depth) {
    if (in.BitCount == 0) {
      const int byte = NextByteOrNothing(in);
      if (byte < 0) {
        in.Abandoned = true;
        return kNoSymbol;
      }
      in.BitBuf = static_cast<std::uint32_t>(byte);
      in.BitCount = 8;
    }
    const std::uint32_t bit = in.BitBuf & 1;
    in.BitBuf >>= 1;
    in.BitCount -= 1;
    const auto slot = static_cast<std::int16_t>(table.Tree[ref + bit]);
    if (slot <= 0)
      return static_cast<std::uint32_t>(-slot);
    ref = static_cast<std::uint32_t>(slot);
  }
  // Unreachable for a table BuildTable accepted.
  in.Abandoned = true;
  return kNoSymbol;
}

// Reads the code-length code of a table into CodeLenLengths and builds CodeLenTable.
std::uint32_t ReadLengthCode(WorkArea &w) {
  BitInput &in = w.In;
  std::uint32_t unused = GetBits(in, kCodeLenCountBits);
  if (unused > kCodeLenSymbols)
    unused = kCodeLenSymbols;
  const std::uint32_t sent = kCodeLenSymbols - unused;
  for (std::uint32_t symbol = 0; symbol < sent && !in.Abandoned; ++symbol) {
    // The length is kept in a byte, so a count that goes past 255 wraps round (7 and 250 one
    // bits give 1). The input bounds the count: a fetch that finds no input byte abandons the
    // run, and GetBits then gives 0.
    auto length = static_cast<std::uint8_t>(GetBits(in, kCodeLenLengthBits));
    if (length == kUnaryLengthStart) {
      while (GetBits(in, 1) == 1)
        ++length;
    }
    w.CodeLenLengths[symbol] = length;
  }
  std::memset(w.CodeLenLengths + sent, 0, unused);
  if (in.Abandoned)
    return kBuildTableBadLengths;
  return unpack_internal::BuildTable(w.CodeLenLengths, kCodeLenSymbols, w.CodeLenTable);
}

// Reads the code lengths of a main table of `count` symbols into SymbolLengths and builds `table`.
std::uint32_t ReadSymbolTable(WorkArea &w, DecodeTable &table, std::uint32_t count) {
  if (ReadLengthCode(w) != kBuildTableOk)
    return kBuildTableBadLengths;
  BitInput &in = w.In;
  std::uint32_t unused = GetBits(in, kSymbolCountBits);
  if (unused > count)
    unused = count;
  const std::uint32_t sent = count - unused;
  std::uint32_t symbol = 0;
  while (symbol < sent && !in.Abandoned) {
    const std::uint32_t c = DecodeSymbol(in, w.CodeLenTable);
    std::uint32_t zeros;
    if (c > kLongZeroRunSymbol && c != kNoSymbol) {
      w.SymbolLengths[symbol++] = static_cast<std::uint8_t>(c - kLengthSymbolBase);
      continue;
    }
    if (c == 0)
      zeros = 1;
    else if (c == kShortZeroRunSymbol)
      zeros = GetBits(in, kShortZeroRunBits) + kShortZeroRunMin;
    else if (c == kLongZeroRunSymbol)
      zeros = GetBits(in, kLongZeroRunBits) + kLongZeroRunMin;
    else
      break; // abandoned
    // Zeros of a run that reach past the sent lengths are dropped.
    if (zeros > sent - symbol)
      zeros = sent - symbol;
    std::memset(w.SymbolLengths + symbol, 0, zeros);
    symbol += zeros;
  }
  std::memset(w.SymbolLengths + sent, 0, unused);
  if (in.Abandoned)
    return kBuildTableBadLengths;
  return unpack_internal::BuildTable(w.SymbolLengths, count, table);
}

// Hands the full history to the write callback (except before the first move) and moves the
// spare bytes above it down to the window's start. Returns false when the callback asked to stop.
bool HandOver(WorkArea &w) {
  if (!w.FirstWindow && w.WriteProc(w.In.Context, w.Window, kHistorySize) == 1)
    return false;
  w.FirstWindow = false;
  std::memmove(w.Window, w.Window + kHistorySize, w.OutPos - kHistorySize);
  w.OutPos -= kHistorySize;
  return true;
}

// Eight input bytes as a number, the first byte in bits 0 to 7.
std::uint64_t Load8(const std::uint8_t *p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (std::uint32_t i = 0; i < 8; ++i)
      v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  }
  return v;
}
void Store8(std::uint8_t *p, std::uint64_t v) {
  std::memcpy(p, &v, 8);
}
std::uint32_t Load4(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store4(std::uint8_t *p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

// Copies a match of `length` (3..256) bytes from `distance` (1..32767) bytes back to window
// position `outPos` and returns the position after it.
//
// The copy means: one byte at a time, lowest first, so that a match longer than its distance
// repeats the bytes it has just written (distance 1 repeats one byte). The wider copies below give
// exactly that result: they never write past the match's end (the bytes above it may still be
// history that a later match reads), and a chunk never reads a byte that an earlier step of the
// same copy has yet to write.
inline std::uint32_t CopyMatch(std::uint8_t *window, std::uint32_t outPos, std::uint32_t distance,
                               std::uint32_t length) {
  const bool wrapped = outPos < distance;
  std::uint32_t source = outPos - distance;
  if (wrapped) {
    // The source lies in the history above outPos that has not been overwritten since the last
    // move. It starts above outPos, so the byte-by-byte copy reads every byte before it could
    // overwrite it: the result is that of a copy of the original bytes.
    source += kHistorySize;
  }
  std::uint8_t *out = window + outPos;
  const std::uint8_t *in = window + source;
  if (length < 8 && (wrapped || distance >= length)) {
    // Short, and not reading its own output: load everything before storing.
    if (length >= 4) {
      const std::uint32_t head = Load4(in), tail = Load4(in + length - 4);
      Store4(out, head);
      Store4(out + length - 4, tail);
    } else {
      const std::uint8_t b0 = in[0], b1 = in[1], b2 = in[2];
      out[0] = b0;
      out[1] = b1;
      out[2] = b2;
    }
  } else if (wrapped ? source - outPos >= 8 : distance >= 8) {
    // Source and destination at least 8 bytes apart: each 8-byte chunk reads bytes that no
    // earlier chunk changes, or (below the destination) that are final; the last chunk, which
    // ends at the match's end, rewrites equal values.
    for (std::uint32_t i = 0; i + 8 < length; i += 8)
      Store8(out + i, Load8(in + i));
    Store8(out + length - 8, Load8(in + length - 8));
  } else if (wrapped) {
    std::memmove(out, in, length);
  } else if (distance == 1) {
    std::memset(out, in[0], length);
  } else {
    for (std::uint32_t i = 0; i < length; ++i)
      out[i] = in[i];
  }
  return outPos + length;
}

enum class ItemsEnd { EndOfBlock, Stopped, Abandoned, InputLow };

// Distance of a distance class whose extra field (for classes 2 and up) is `extra`.
std::uint32_t DistanceOf(std::uint32_t distanceClass, std::uint32_t extra) {
  if (distanceClass < 2)
    return distanceClass + 1;
  return (1u << (distanceClass - 1)) + extra + 1;
}

// One item at a time through the checked input functions, which handle the end of a delivery
// and the end of the input.
ItemsEnd DecodeItemChecked(WorkArea &w) {
  BitInput &in = w.In;
  const std::uint32_t symbol = DecodeSymbol(in, w.LitDistTable);
  if (symbol < kFirstDistanceSymbol) {
    w.Window[w.OutPos++] = static_cast<std::uint8_t>(symbol);
    return ItemsEnd::InputLow;
  }
  if (symbol == kNoSymbol)
    return ItemsEnd::Abandoned;
  const std::uint32_t distanceClass = symbol - kFirstDistanceSymbol;
  std::uint32_t extra = 0;
  if (distanceClass >= 2) {
    extra = GetBits(in, distanceClass - 1);
    if (in.Abandoned)
      return ItemsEnd::Abandoned;
    if (extra == kEndOfBlockExtra)
      return ItemsEnd::EndOfBlock; // only the last class has that many extra bits
  }
  const std::uint32_t lengthSymbol = DecodeSymbol(in, w.MatchLenTable);
  if (lengthSymbol == kNoSymbol)
    return ItemsEnd::Abandoned;
  w.OutPos =
      CopyMatch(w.Window, w.OutPos, DistanceOf(distanceClass, extra), lengthSymbol + kMinMatch);
  return ItemsEnd::InputLow;
}

// The fast item loop. While enough input is buffered it decodes from a 64-bit bit reservoir
// that is refilled eight bytes at a time, as fast inflaters do, and keeps the state of GetBits
// and DecodeSymbol alongside it, so that the checked functions take over at any item with
// exactly the state they would have reached themselves. That state is BitCount alone: BitBuf
// always holds the BitCount stream bits in front of the byte at InPos, so where the reservoir
// stands in the stream gives InPos and BitBuf.
//
// BitCount follows the rules of the checked functions in closed form: a field of n bits takes a
// word when BitCount < n; a symbol of code length L tops up a byte when BitCount < 8, so that
// it holds 8 + (BitCount mod 8) bits, and its tree walk takes one byte more when that is fewer
// than L.

// Input the loop may read ahead of the reservoir: two refills of at most 7 bytes, each loading 8.
constexpr std::uint32_t kFastInputBytes = 16;
static_assert(7 + 8 <= kFastInputBytes);
// Every field-by-field fetch of an item stays inside those bytes: a symbol takes at most 2 bytes
// (top-up and tree walk), a field at most 2 (one word).
static_assert(2 + 2 + 2 <= kFastInputBytes);

// The fast loop looks codes up by their next 11 bits, so that the codes of 9 to 11 bits, common in
// data with many distinct literals, cost no tree step. An entry is a leaf as in the direct table
// (bits 15..11 the code length, now up to 11, bits 10..0 the symbol), or kSubtreeEntry with the
// node pair that decodes the twelfth bit. Built from a table BuildTable accepted, after it.
static_assert((kWideBits << kEntryLengthShift | (kMaxSymbols - 1)) < kSubtreeEntry);
static_assert(sizeof(WorkArea::LitDistWide) / sizeof(std::uint16_t) == 1u << kWideBits);

void BuildWideTable(const DecodeTable &table, std::uint16_t *wide) {
  for (std::uint32_t index = 0; index < (1u << kWideBits); ++index) {
    std::uint32_t entry = table.Direct[index & (kDirectSize - 1)];
    if (entry > kMaxLeafEntry) {
      std::uint32_t ref = entry & kEntryValueMask;
      entry = kSubtreeEntry | ref;
      for (std::uint32_t length = kDirectBits + 1; length <= kWideBits; ++length) {
        const auto slot =
            static_cast<std::int16_t>(table.Tree[ref + ((index >> (length - 1)) & 1)]);
        if (slot <= 0) {
          entry = length << kEntryLengthShift | static_cast<std::uint32_t>(-slot);
          break;
        }
        ref = static_cast<std::uint32_t>(slot);
        entry = kSubtreeEntry | ref;
      }
    }
    wide[index] = static_cast<std::uint16_t>(entry);
  }
}

struct Reservoir {
  std::uint64_t Bits;     // the next stream bits, the next one in bit 0
  std::uint32_t Count;    // how many of them are valid (higher ones are valid stream bits or 0)
  std::uint32_t ReadPos;  // InBuf index of the first byte not yet in Bits
  std::uint32_t BitCount; // BitCount of the checked functions
};

// Tops the reservoir up to at least 56 bits; reads InBuf[ReadPos .. ReadPos + 8).
inline void Refill(Reservoir &r, const std::uint8_t *in) {
  r.Bits |= Load8(in + r.ReadPos) << r.Count;
  r.ReadPos += (63 - r.Count) >> 3;
  r.Count |= 56;
}

inline std::uint32_t FastGetBits(Reservoir &r, std::uint32_t n) {
  const auto result = static_cast<std::uint32_t>(r.Bits) & ((1u << n) - 1);
  r.Bits >>= n;
  r.Count -= n;
  r.BitCount = r.BitCount + (r.BitCount < n ? 16 : 0) - n;
  return result;
}

// A symbol from a reservoir that holds at least 16 bits, looked up in `wide` (BuildWideTable).
inline std::uint32_t FastDecodeSymbol(Reservoir &r, const DecodeTable &table,
                                      const std::uint16_t *wide) {
  const std::uint32_t entry = wide[r.Bits & ((1u << kWideBits) - 1)];
  std::uint32_t symbol, length;
  if (entry < kSubtreeEntry) {
    symbol = entry & kEntryValueMask;
    length = entry >> kEntryLengthShift;
  } else {
    // Tree walk over bits 12 to 16; a complete code ends within them.
    std::uint32_t ref = entry & kEntryValueMask;
    for (length = kWideBits + 1;; ++length) {
      const auto slot = static_cast<std::int16_t>(table.Tree[ref + ((r.Bits >> (length - 1)) & 1)]);
      if (slot <= 0 || length == kMaxCodeLength) {
        symbol = static_cast<std::uint32_t>(slot <= 0 ? -slot : 0);
        break;
      }
      ref = static_cast<std::uint32_t>(slot);
    }
  }
  r.Bits >>= length;
  r.Count -= length;
  const auto left = static_cast<std::int32_t>(8 + (r.BitCount & 7) - length);
  r.BitCount = static_cast<std::uint32_t>(left < 0 ? left + 8 : left);
  return symbol;
}

// Decodes items while kFastInputBytes are buffered beyond the reservoir and the output is below
// the hand-over position; returns EndOfBlock at the marker and InputLow otherwise.
ItemsEnd DecodeItemsFast(WorkArea &w) {
  BitInput &bits = w.In;
  const std::uint8_t *in = InBuf(bits);
  std::uint8_t *window = w.Window;
  // The reservoir starts with BitBuf and continues at InPos.
  Reservoir r{bits.BitBuf, bits.BitCount, bits.InPos, bits.BitCount};
  std::uint32_t outPos = w.OutPos;
  ItemsEnd end = ItemsEnd::InputLow;
  // An item takes at most 46 bits: a 16-bit code, 14 extra bits and another 16-bit code. After
  // every item at least 24 bits are held, more than the 15 that BitBuf can hold.
  while (r.ReadPos + kFastInputBytes <= bits.InEnd && outPos < kHandOverPos) {
    Refill(r, in);
    const std::uint32_t symbol = FastDecodeSymbol(r, w.LitDistTable, w.LitDistWide);
    if (symbol < kFirstDistanceSymbol) {
      window[outPos++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    const std::uint32_t distanceClass = symbol - kFirstDistanceSymbol;
    std::uint32_t extra = 0;
    if (distanceClass >= 2) {
      extra = FastGetBits(r, distanceClass - 1);
      if (extra == kEndOfBlockExtra) {
        end = ItemsEnd::EndOfBlock;
        break;
      }
    }
    if (r.Count < 32)
      Refill(r, in);
    const std::uint32_t length = FastDecodeSymbol(r, w.MatchLenTable, w.MatchLenWide) + kMinMatch;
    outPos = CopyMatch(window, outPos, DistanceOf(distanceClass, extra), length);
  }
  bits.BitBuf = static_cast<std::uint32_t>(r.Bits) & ((1u << r.BitCount) - 1);
  bits.BitCount = r.BitCount;
  bits.InPos = (8 * r.ReadPos - r.Count + r.BitCount) / 8;
  w.OutPos = outPos;
  return end;
}

// Decodes the items of one block up to its end-of-block marker.
ItemsEnd DecodeItems(WorkArea &w) {
  for (;;) {
    if (w.OutPos >= kHandOverPos && !HandOver(w))
      return ItemsEnd::Stopped;
    const ItemsEnd end = !w.SlowItemsOnly && w.In.InPos + kFastInputBytes <= w.In.InEnd
                             ? DecodeItemsFast(w)
                             : DecodeItemChecked(w);
    if (end != ItemsEnd::InputLow)
      return end;
  }
}

// Final hand-over of whatever is pending; a callback answer of 1 turns the status into 0.
std::uint32_t Finish(WorkArea &w) {
  const std::uint32_t start = w.FirstWindow ? kHistorySize : 0;
  if (w.OutPos > start && w.WriteProc(w.In.Context, w.Window + start, w.OutPos - start) == 1)
    w.Status = kUnpackOk;
  return w.Status;
}

// BitBuf holds the BitCount bits in front of the byte at InPos (the fast loop keeps that too).
// After a delivery of nothing InEnd is 0; where a stale byte was then taken in, InPos is 1, so the
// count goes below 0 as soon as a bit of that byte has been used.
std::int32_t UnreadBits(const BitInput &in) {
  return 8 * (static_cast<std::int32_t>(in.InEnd) - static_cast<std::int32_t>(in.InPos)) +
         static_cast<std::int32_t>(in.BitCount);
}

// The run's status, and what it left of the input.
UnpackResult Result(const WorkArea &w, std::uint32_t status) {
  return {status, UnreadBits(w.In)};
}

} // namespace

UnpackResult Unpack(WorkArea &w, TUnpackReadProc ReadProc, TUnpackWriteProc WriteProc,
                    void *context) {
  BitInput &in = w.In;
  in.ReadProc = ReadProc;
  in.Context = context;
  in.InPos = 0;
  in.InEnd = 0;
  in.BitBuf = 0;
  in.BitCount = 0;
  in.InputEnded = false;
  in.RefillsLeft = 2;
  in.Abandoned = false;
  w.WriteProc = WriteProc;
  // The window is set up before the first bit so that a run abandoned on it hands over nothing.
  std::memset(w.Window + kHistorySize - kPrimedZeros, 0, kPrimedZeros);
  w.OutPos = kHistorySize;
  w.FirstWindow = true;
  w.Status = kUnpackBadStream;

  GetBits(in, 1); // its value is not used; this is the first read
  while (!in.Abandoned) {
    // Table scratch has room of its own (in BuildTable), so reading tables leaves the window as
    // it is and matches of this block may reach into the previous ones.
    if (ReadSymbolTable(w, w.LitDistTable, kLitDistSymbols) != kBuildTableOk ||
        ReadSymbolTable(w, w.MatchLenTable, kMatchLenSymbols) != kBuildTableOk)
      break;
    if (!w.SlowItemsOnly) {
      BuildWideTable(w.LitDistTable, w.LitDistWide);
      BuildWideTable(w.MatchLenTable, w.MatchLenWide);
    }
    const ItemsEnd end = DecodeItems(w);
    if (end == ItemsEnd::Stopped)
      return Result(w, kUnpackOk);
    if (end == ItemsEnd::Abandoned)
      break;
    const std::uint32_t lastBlock = GetBits(in, 1);
    if (in.Abandoned)
      break;
    if (lastBlock == 1) {
      w.Status = kUnpackOk;
      break;
    }
  }
  return Result(w, Finish(w));
}

namespace unpack_internal {

namespace {

// State of one BuildTable walk over the code tree.
struct TreeBuilder {
  DecodeTable &Table;
  std::uint16_t Remaining[kMaxCodeLength + 1]; // symbols of each length still to hand out
  std::uint16_t Order[kMaxSymbols];            // used symbols in the order they are handed out
  std::uint32_t NextSymbol;
  std::uint32_t NextPair;
};

// Makes the node at `depth` (1..16) that is stored in tree slot `slot` a leaf or an internal
// node; `path` holds the node's code bits in stream order (first bit in bit 0).
void FillNode(TreeBuilder &b, std::uint32_t depth, std::uint32_t slot, std::uint32_t path) {
  if (b.Remaining[depth] > 0) {
    --b.Remaining[depth];
    const std::uint16_t symbol = b.Order[b.NextSymbol++];
    b.Table.Tree[slot] = static_cast<std::uint16_t>(-static_cast<std::int32_t>(symbol));
    if (depth <= kDirectBits) {
      const auto entry = static_cast<std::uint16_t>(depth << kEntryLengthShift | symbol);
      for (std::uint32_t index = path; index < kDirectSize; index += 1u << depth)
        b.Table.Direct[index] = entry;
    }
    return;
  }
  // An internal node below the longest code cannot occur in a complete code.
  if (depth == kMaxCodeLength)
    return;
  const std::uint32_t pair = b.NextPair;
  b.NextPair += 2;
  b.Table.Tree[slot] = static_cast<std::uint16_t>(pair);
  if (depth == kDirectBits)
    b.Table.Direct[path] = static_cast<std::uint16_t>(kSubtreeEntry | pair);
  FillNode(b, depth + 1, pair, path);
  FillNode(b, depth + 1, pair + 1, path | 1u << depth);
}

} // namespace

std::uint32_t BuildTable(const std::uint8_t *lengths, std::uint32_t k, DecodeTable &table) {
  if (k > kMaxSymbols)
    return kBuildTableBadLengths;
  std::uint32_t counts[kMaxCodeLength + 1] = {};
  for (std::uint32_t symbol = 0; symbol < k; ++symbol) {
    if (lengths[symbol] <= kMaxCodeLength)
      ++counts[lengths[symbol]];
  }
  counts[0] = 0;
  // The code must fill its code space exactly; one symbol alone never does.
  std::uint32_t space = 0;
  for (std::uint32_t length = 1; length <= kMaxCodeLength; ++length)
    space += counts[length] << (kMaxCodeLength - length);
  if (space != 1u << kMaxCodeLength)
    return kBuildTableBadLengths;

  TreeBuilder b{table, {}, {}, 0, 3}; // the root's pair is slots 1 and 2
  // Hand out by increasing length, and within one length by decreasing symbol number.
  std::uint32_t start[kMaxCodeLength + 2] = {};
  for (std::uint32_t length = 1; length <= kMaxCodeLength; ++length) {
    start[length + 1] = start[length] + counts[length];
    b.Remaining[length] = static_cast<std::uint16_t>(counts[length]);
  }
  for (std::uint32_t symbol = k; symbol-- > 0;) {
    const std::uint32_t length = lengths[symbol];
    if (length >= 1 && length <= kMaxCodeLength)
      b.Order[start[length]++] = static_cast<std::uint16_t>(symbol);
  }
  static_assert(kMaxTreeSlots == 2 * kMaxSymbols - 1, "k - 1 pairs after the root slot");
  table.Tree[0] = 1;
  FillNode(b, 1, 1, 0);
  FillNode(b, 1, 2, 1);
  return kBuildTableOk;
}

std::uint32_t RefillsLeftAfterRun(const WorkArea &work) {
  return work.In.RefillsLeft;
}

void UseFastItemLoop(WorkArea &work, bool use) {
  work.SlowItemsOnly = !use;
}

} // namespace unpack_internal

} // namespace kel
