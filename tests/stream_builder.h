// Test-only writer of packed streams: a bit writer (fields least significant bit first, Huffman
// codes most significant bit first), canonical codes from code lengths, the table format, and
// blocks of literal and match items with codes chosen to fit the items.
#pragma once

#include "codec/stream_format.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kel::test {

using namespace stream_format;

class BitWriter {
public:
  // A field of n bits, first bit in bit 0 of value.
  void Put(std::uint32_t value, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i)
      PutBit((value >> i) & 1);
  }
  // A Huffman code of `length` bits, most significant bit first.
  void PutCode(std::uint32_t code, std::uint32_t length) {
    for (std::uint32_t i = length; i-- > 0;)
      PutBit((code >> i) & 1);
  }
  void PutBit(std::uint32_t bit) {
    if (bits_ % 8 == 0)
      bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | bit << (bits_ % 8));
    ++bits_;
  }
  std::size_t BitCount() const { return bits_; }
  // The bytes written so far; the last one is filled up with 0 bits.
  const std::vector<std::uint8_t> &Bytes() const { return bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t bits_ = 0;
};

// Code of every symbol (0 where it has none): by increasing length, and within a length by
// decreasing symbol number, symbols take consecutive values. Lengths 0 and above 16 get no code.
inline std::vector<std::uint32_t> CanonicalCodes(const std::vector<std::uint8_t> &lengths) {
  std::vector<std::uint32_t> codes(lengths.size(), 0);
  std::uint32_t code = 0;
  for (std::uint32_t length = 1; length <= kMaxCodeLength; ++length) {
    for (std::size_t symbol = lengths.size(); symbol-- > 0;) {
      if (lengths[symbol] == length)
        codes[symbol] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// Lengths of a complete code over `used` (at least two symbols) of an alphabet of `count`: the
// first used symbols get the longer codes, and the codes differ by at most one bit.
inline std::vector<std::uint8_t> BalancedLengths(std::size_t count,
                                                 const std::vector<std::uint32_t> &used) {
  if (used.size() < 2)
    throw std::invalid_argument("a code needs two symbols");
  std::uint32_t shortLength = 0;
  while ((2u << shortLength) <= used.size())
    ++shortLength;
  const std::size_t longCount = 2 * (used.size() - (std::size_t{1} << shortLength));
  std::vector<std::uint8_t> lengths(count, 0);
  for (std::size_t i = 0; i < used.size(); ++i)
    lengths.at(used[i]) = static_cast<std::uint8_t>(i < longCount ? shortLength + 1 : shortLength);
  return lengths;
}

// One length of the code-length code as sent: 3 bits, where 7 and more are 7 followed by
// (sent - 7) one bits and a zero bit. `sent` may be above 255; the decoder keeps the length in a
// byte, so it wraps round there.
inline void PutCodeLenLength(BitWriter &w, std::uint32_t sent) {
  if (sent < kUnaryLengthStart) {
    w.Put(sent, kCodeLenLengthBits);
    return;
  }
  w.Put(kUnaryLengthStart, kCodeLenLengthBits);
  for (std::uint32_t i = kUnaryLengthStart; i < sent; ++i)
    w.Put(1, 1);
  w.Put(0, 1);
}

// The code-length code: 5 bits `unused`, then the lengths of symbols 0..18-unused.
inline void PutLengthCode(BitWriter &w, const std::vector<std::uint8_t> &lengths,
                          std::uint32_t unused) {
  w.Put(unused, kCodeLenCountBits);
  for (std::uint32_t symbol = 0; symbol + unused < kCodeLenSymbols; ++symbol)
    PutCodeLenLength(w, lengths.at(symbol));
}

// A code-length code that gives every one of the 19 symbols a code: 13 of 4 bits, 6 of 5 bits.
inline std::vector<std::uint8_t> FullLengthCode() {
  std::vector<std::uint8_t> lengths(kCodeLenSymbols, 4);
  for (std::size_t symbol = 13; symbol < kCodeLenSymbols; ++symbol)
    lengths[symbol] = 5;
  return lengths;
}

// The lengths of a main table, after its code-length code: 9 bits `unused`, then the other lengths
// as symbols of the code-length code whose lengths are `codeLenLengths`. Runs of zeros take
// symbol 2 (20 to 531) or symbol 1 (3 to 18) where that code has them, else symbol 0 per zero.
inline void PutSymbolLengths(BitWriter &w, const std::vector<std::uint8_t> &codeLenLengths,
                             const std::vector<std::uint8_t> &lengths, std::uint32_t unused) {
  std::vector<std::uint8_t> full = codeLenLengths;
  full.resize(kCodeLenSymbols, 0);
  const std::vector<std::uint32_t> codes = CanonicalCodes(full);
  auto put = [&](std::uint32_t symbol) {
    if (full.at(symbol) == 0 || full[symbol] > kMaxCodeLength)
      throw std::invalid_argument("code-length symbol without a code");
    w.PutCode(codes[symbol], full[symbol]);
  };
  w.Put(unused, kSymbolCountBits);
  const std::size_t sent = unused >= lengths.size() ? 0 : lengths.size() - unused;
  for (std::size_t symbol = 0; symbol < sent;) {
    if (lengths[symbol] != 0) {
      put(lengths[symbol] + kLengthSymbolBase);
      ++symbol;
      continue;
    }
    std::size_t zeros = 0;
    while (symbol + zeros < sent && lengths[symbol + zeros] == 0)
      ++zeros;
    symbol += zeros;
    while (zeros > 0) {
      if (zeros >= kLongZeroRunMin && full[kLongZeroRunSymbol] != 0) {
        const std::size_t run = zeros < kLongZeroRunMax ? zeros : kLongZeroRunMax;
        put(kLongZeroRunSymbol);
        w.Put(static_cast<std::uint32_t>(run - kLongZeroRunMin), kLongZeroRunBits);
        zeros -= run;
      } else if (zeros >= kShortZeroRunMin && full[kShortZeroRunSymbol] != 0) {
        const std::size_t run = zeros < kShortZeroRunMax ? zeros : kShortZeroRunMax;
        put(kShortZeroRunSymbol);
        w.Put(static_cast<std::uint32_t>(run - kShortZeroRunMin), kShortZeroRunBits);
        zeros -= run;
      } else {
        put(0);
        --zeros;
      }
    }
  }
}

// A main table: its code-length code (lengths of the first 19 - codeLenUnused symbols sent), then
// its own lengths.
inline void PutSymbolTable(BitWriter &w, const std::vector<std::uint8_t> &codeLenLengths,
                           std::uint32_t codeLenUnused, const std::vector<std::uint8_t> &lengths,
                           std::uint32_t unused) {
  PutLengthCode(w, codeLenLengths, codeLenUnused);
  std::vector<std::uint8_t> sentLengths = codeLenLengths;
  sentLengths.resize(kCodeLenSymbols, 0);
  for (std::uint32_t i = 0; i < codeLenUnused && i < kCodeLenSymbols; ++i)
    sentLengths[kCodeLenSymbols - 1 - i] = 0;
  PutSymbolLengths(w, sentLengths, lengths, unused);
}

// Trailing unused symbols of a table, as many as the 9-bit field can say.
inline std::uint32_t TrailingUnused(const std::vector<std::uint8_t> &lengths) {
  constexpr std::uint32_t kMostUnused = (1u << kSymbolCountBits) - 1;
  std::uint32_t unused = 0;
  while (unused < lengths.size() && lengths[lengths.size() - 1 - unused] == 0)
    ++unused;
  return unused < kMostUnused ? unused : kMostUnused;
}

// One item of a block: a literal byte (Length 0) or a match of Length 3..256 at Distance 1..32767.
struct Item {
  std::uint32_t Literal = 0;
  std::uint32_t Distance = 0;
  std::uint32_t Length = 0;
};
inline Item Lit(std::uint8_t byte) {
  return {byte, 0, 0};
}
inline Item Match(std::uint32_t distance, std::uint32_t length) {
  return {0, distance, length};
}
inline std::vector<Item> Literals(std::string_view text) {
  std::vector<Item> items;
  for (char c : text)
    items.push_back(Lit(static_cast<std::uint8_t>(c)));
  return items;
}

// Distance class and extra field of a distance 1..32767.
inline void DistanceCode(std::uint32_t distance, std::uint32_t &distanceClass,
                         std::uint32_t &extra) {
  const std::uint32_t d = distance - 1;
  if (d < 2) {
    distanceClass = d;
    extra = 0;
    return;
  }
  std::uint32_t n = 0;
  while ((2u << n) <= d)
    ++n;
  distanceClass = n + 1;
  extra = d - (1u << n);
}

// Appends one block with the given codes: both tables (each with the code-length code
// `codeLenLengths`), the items, the end-of-block marker and the last-block bit.
inline void PutBlockWithCodes(BitWriter &w, const std::vector<Item> &items,
                              const std::vector<std::uint8_t> &codeLenLengths,
                              const std::vector<std::uint8_t> &litLengths,
                              const std::vector<std::uint8_t> &lenLengths, bool last) {
  std::uint32_t codeLenUnused = 0;
  while (codeLenUnused < kCodeLenSymbols &&
         codeLenLengths.at(kCodeLenSymbols - 1 - codeLenUnused) == 0)
    ++codeLenUnused;
  PutSymbolTable(w, codeLenLengths, codeLenUnused, litLengths, TrailingUnused(litLengths));
  PutSymbolTable(w, codeLenLengths, codeLenUnused, lenLengths, TrailingUnused(lenLengths));
  const std::vector<std::uint32_t> litCodes = CanonicalCodes(litLengths);
  const std::vector<std::uint32_t> lenCodes = CanonicalCodes(lenLengths);
  auto put = [&](const std::vector<std::uint8_t> &lengths, const std::vector<std::uint32_t> &codes,
                 std::uint32_t symbol) {
    if (lengths.at(symbol) == 0 || lengths[symbol] > kMaxCodeLength)
      throw std::invalid_argument("symbol without a code");
    w.PutCode(codes[symbol], lengths[symbol]);
  };
  for (const Item &item : items) {
    if (item.Length == 0) {
      put(litLengths, litCodes, item.Literal);
      continue;
    }
    std::uint32_t distanceClass, extra;
    DistanceCode(item.Distance, distanceClass, extra);
    put(litLengths, litCodes, kFirstDistanceSymbol + distanceClass);
    if (distanceClass >= 2)
      w.Put(extra, distanceClass - 1);
    put(lenLengths, lenCodes, item.Length - kMinMatch);
  }
  put(litLengths, litCodes, kEndOfBlockSymbol);
  w.Put(kEndOfBlockExtra, kEndOfBlockExtraBits);
  w.Put(last ? 1 : 0, 1);
}

// Appends one block with codes fitted to the items: every used symbol, plus the end-of-block
// symbol 271 and, when fewer than two match lengths are used, lengths 3 and 4.
inline void PutBlock(BitWriter &w, const std::vector<Item> &items, bool last) {
  std::vector<bool> litUsed(kLitDistSymbols, false), lenUsed(kMatchLenSymbols, false);
  litUsed[kEndOfBlockSymbol] = true;
  for (const Item &item : items) {
    if (item.Length == 0) {
      litUsed.at(item.Literal) = true;
      continue;
    }
    std::uint32_t distanceClass, extra;
    DistanceCode(item.Distance, distanceClass, extra);
    litUsed.at(kFirstDistanceSymbol + distanceClass) = true;
    lenUsed.at(item.Length - kMinMatch) = true;
  }
  auto usedList = [](const std::vector<bool> &used) {
    std::vector<std::uint32_t> list;
    for (std::uint32_t symbol = 0; symbol < used.size(); ++symbol) {
      if (used[symbol])
        list.push_back(symbol);
    }
    return list;
  };
  std::vector<std::uint32_t> lits = usedList(litUsed);
  if (lits.size() < 2)
    lits.insert(lits.begin(), 0);
  std::vector<std::uint32_t> lens = usedList(lenUsed);
  for (std::uint32_t filler = 0; lens.size() < 2; ++filler) {
    if (!lenUsed[filler])
      lens.insert(lens.begin(), filler);
  }
  PutBlockWithCodes(w, items, FullLengthCode(), BalancedLengths(kLitDistSymbols, lits),
                    BalancedLengths(kMatchLenSymbols, lens), last);
}

// A whole stream: the first bit (0), then one block per entry of `blocks`.
inline std::vector<std::uint8_t> MakeStream(const std::vector<std::vector<Item>> &blocks) {
  BitWriter w;
  w.Put(0, 1);
  for (std::size_t i = 0; i < blocks.size(); ++i)
    PutBlock(w, blocks[i], i + 1 == blocks.size());
  return w.Bytes();
}

// What a stream of these blocks decodes to: literals, and matches copied byte by byte from the
// output so far, where bytes before the start of the output read as 0.
inline std::vector<std::uint8_t> ExpectedOutput(const std::vector<std::vector<Item>> &blocks) {
  std::vector<std::uint8_t> out;
  for (const std::vector<Item> &items : blocks) {
    for (const Item &item : items) {
      if (item.Length == 0) {
        out.push_back(static_cast<std::uint8_t>(item.Literal));
        continue;
      }
      for (std::uint32_t i = 0; i < item.Length; ++i) {
        const std::size_t pos = out.size();
        out.push_back(pos >= item.Distance ? out[pos - item.Distance] : 0);
      }
    }
  }
  return out;
}

} // namespace kel::test
