// Bit packing, code construction and block writing for the packed stream format.
#include "codec/stream_writer.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

namespace kel::encoder {

using namespace stream_format;

void BitWriter::Flush32() {
  const std::size_t size = bytes_.size();
  bytes_.resize(size + 4);
  const auto low = static_cast<std::uint32_t>(accumulator_);
  for (int i = 0; i < 4; ++i)
    bytes_[size + i] = static_cast<std::uint8_t>(low >> (8 * i));
  accumulator_ >>= 32;
  accumulatedBits_ -= 32;
}

void BitWriter::Clear() {
  bytes_.clear();
  taken_ = 0;
  accumulator_ = 0;
  accumulatedBits_ = 0;
}

std::vector<std::uint8_t> BitWriter::TakeBytes() {
  taken_ += bytes_.size();
  return std::exchange(bytes_, {});
}

void BitWriter::Append(const BitWriter &piece) {
  const std::size_t size = piece.bytes_.size();
  std::size_t at = 0;
  for (; at + 4 <= size; at += 4) {
    const std::uint8_t *p = piece.bytes_.data() + at;
    Put(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
            std::uint32_t{p[3]} << 24,
        32);
  }
  for (; at < size; ++at)
    Put(piece.bytes_[at], 8);
  if (piece.accumulatedBits_ > 0)
    Put(static_cast<std::uint32_t>(piece.accumulator_), piece.accumulatedBits_);
}

std::vector<std::uint8_t> BitWriter::Finish() {
  while (accumulatedBits_ > 0) {
    bytes_.push_back(static_cast<std::uint8_t>(accumulator_));
    accumulator_ >>= 8;
    accumulatedBits_ = std::max(accumulatedBits_ - 8, 0);
  }
  accumulator_ = 0;
  return std::move(bytes_);
}

namespace {

// The symbols that get a code, by ascending frequency (ties by symbol, so the result is
// reproducible): the used ones, and when fewer than two are used, the lowest-numbered unused ones.
struct SortedSymbols {
  std::array<std::uint16_t, kLitDistSymbols> order{};
  std::array<std::uint64_t, kLitDistSymbols> weight{}; // their frequencies, ascending
  int count = 0;
};

SortedSymbols SortByFrequency(std::span<const std::uint32_t> frequencies) {
  const int symbolCount = static_cast<int>(frequencies.size());
  assert(symbolCount >= 2 && symbolCount <= kLitDistSymbols);
  SortedSymbols sorted;
  int &used = sorted.count;
  for (int s = 0; s < symbolCount; ++s)
    if (frequencies[s] != 0)
      sorted.order[used++] = static_cast<std::uint16_t>(s);
  for (int s = 0; s < symbolCount && used < 2; ++s)
    if (frequencies[s] == 0)
      sorted.order[used++] = static_cast<std::uint16_t>(s);
  // Sorted as keys of frequency and symbol: a plain sort, no allocation, the same order.
  std::array<std::uint64_t, kLitDistSymbols> keys{};
  for (int i = 0; i < used; ++i)
    keys[i] = std::uint64_t{frequencies[sorted.order[i]]} << 16 | sorted.order[i];
  std::sort(keys.begin(), keys.begin() + used);
  for (int i = 0; i < used; ++i) {
    sorted.order[i] = static_cast<std::uint16_t>(keys[i]);
    sorted.weight[i] = keys[i] >> 16;
  }
  return sorted;
}

// Huffman's code lengths for the sorted symbols with these ascending weights, cut to `limit`.
void LengthsOfSorted(const SortedSymbols &sorted, std::span<const std::uint64_t> leafWeights,
                     int limit, std::span<std::uint8_t> lengths) {
  const int used = sorted.count;
  assert((1 << limit) >= used);
  std::fill(lengths.begin(), lengths.end(), std::uint8_t{0});

  // Huffman's construction with two queues: the sorted leaves and the internal nodes, which are
  // made in ascending weight order. parent[] then gives every leaf its depth.
  std::array<std::uint64_t, 2 * kLitDistSymbols> weight{};
  std::array<std::uint16_t, 2 * kLitDistSymbols> parent{};
  std::copy(leafWeights.begin(), leafWeights.begin() + used, weight.begin());
  int nextLeaf = 0;
  int nextInternal = used;
  for (int node = used; node < 2 * used - 1; ++node) {
    std::uint64_t sum = 0;
    for (int pick = 0; pick < 2; ++pick) {
      int child;
      if (nextLeaf < used && (nextInternal >= node || weight[nextLeaf] <= weight[nextInternal]))
        child = nextLeaf++;
      else
        child = nextInternal++;
      parent[child] = static_cast<std::uint16_t>(node);
      sum += weight[child];
    }
    weight[node] = sum;
  }
  std::array<int, 2 * kLitDistSymbols> depth{};
  std::array<int, kLitDistSymbols + 1> countOfLength{};
  const int root = 2 * used - 2;
  depth[root] = 0;
  for (int node = root - 1; node >= 0; --node) {
    depth[node] = depth[parent[node]] + 1;
    if (node < used)
      ++countOfLength[std::min(depth[node], limit)];
  }

  // Lengths cut to the limit leave the code over-subscribed: lengthen one shorter code at a time
  // (each step frees exactly one unit of the limit's code space) until it is exactly full.
  std::uint64_t total = 0;
  for (int length = 1; length <= limit; ++length)
    total += static_cast<std::uint64_t>(countOfLength[length]) << (limit - length);
  while (total > (std::uint64_t{1} << limit)) {
    --countOfLength[limit];
    for (int length = limit - 1; length >= 1; --length) {
      if (countOfLength[length] != 0) {
        --countOfLength[length];
        countOfLength[length + 1] += 2;
        break;
      }
    }
    --total;
  }

  // Longest codes to the rarest symbols.
  int next = 0;
  for (int length = limit; length >= 1; --length)
    for (int k = 0; k < countOfLength[length]; ++k)
      lengths[sorted.order[next++]] = static_cast<std::uint8_t>(length);
}

} // namespace

void BuildCodeLengths(std::span<const std::uint32_t> frequencies, int limit,
                      std::span<std::uint8_t> lengths) {
  assert(lengths.size() == frequencies.size());
  const SortedSymbols sorted = SortByFrequency(frequencies);
  LengthsOfSorted(sorted, sorted.weight, limit, lengths);
}

void AssignCodes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
  const int symbolCount = static_cast<int>(lengths.size());
  std::uint32_t code = 0;
  for (int length = 1; length <= kMaxCodeLength; ++length) {
    for (int s = symbolCount - 1; s >= 0; --s) {
      if (lengths[s] != length)
        continue;
      // Codes go out most significant bit first; the writer packs least significant first.
      std::uint32_t reversed = 0;
      for (int b = 0; b < length; ++b)
        reversed |= ((code >> b) & 1u) << (length - 1 - b);
      codes[s] = static_cast<std::uint16_t>(reversed);
      ++code;
    }
    code <<= 1;
  }
}

namespace {

int CodeLenLengthBits(int length) {
  // From kUnaryLengthStart on: one 1 bit per unit above it, then a 0 bit.
  return length < kUnaryLengthStart ? kCodeLenLengthBits
                                    : kCodeLenLengthBits + (length - kUnaryLengthStart) + 1;
}

int OpExtraBits(int codeLenSymbol) {
  return codeLenSymbol == kShortZeroRunSymbol  ? kShortZeroRunBits
         : codeLenSymbol == kLongZeroRunSymbol ? kLongZeroRunBits
                                               : 0;
}

} // namespace

TablePlan PlanTable(std::span<const std::uint8_t> lengths) {
  TablePlan plan;
  const int symbolCount = static_cast<int>(lengths.size());
  int sent = symbolCount;
  while (sent > 0 && lengths[sent - 1] == 0)
    --sent;
  plan.trailing = symbolCount - sent;

  auto addOp = [&plan](int symbol, int extra) {
    plan.ops[plan.opCount++] = {static_cast<std::uint8_t>(symbol),
                                static_cast<std::uint16_t>(extra)};
  };
  for (int i = 0; i < sent;) {
    if (lengths[i] != 0) {
      addOp(lengths[i] + kLengthSymbolBase, 0);
      ++i;
      continue;
    }
    int run = 0;
    while (i + run < sent && lengths[i + run] == 0)
      ++run;
    i += run;
    // Runs of 1, 3 to 18 and 20 to 531 have a symbol of their own; 2 and 19 take two.
    while (run > 0) {
      if (run >= kLongZeroRunMin) {
        const int take = std::min(run, kLongZeroRunMax);
        addOp(kLongZeroRunSymbol, take - kLongZeroRunMin);
        run -= take;
      } else if (run >= kShortZeroRunMin) {
        const int take = std::min(run, kShortZeroRunMax);
        addOp(kShortZeroRunSymbol, take - kShortZeroRunMin);
        run -= take;
      } else {
        addOp(0, 0);
        --run;
      }
    }
  }

  std::array<std::uint32_t, kCodeLenSymbols> frequencies{};
  for (int k = 0; k < plan.opCount; ++k)
    ++frequencies[plan.ops[k].symbol];

  // The lengths of the code-length code are themselves sent, longer ones at a higher price, so
  // try each length limit and keep the cheapest whole.
  std::uint32_t best = UINT32_MAX;
  std::array<std::uint8_t, kCodeLenSymbols> candidate{};
  const SortedSymbols sorted = SortByFrequency(frequencies);
  for (int limit = 5; limit <= kMaxCodeLength; ++limit) {
    LengthsOfSorted(sorted, sorted.weight, limit, candidate);
    int codeLenSent = kCodeLenSymbols;
    while (candidate[codeLenSent - 1] == 0)
      --codeLenSent;
    std::uint32_t bits = kCodeLenCountBits + kSymbolCountBits;
    for (int s = 0; s < codeLenSent; ++s)
      bits += static_cast<std::uint32_t>(CodeLenLengthBits(candidate[s]));
    for (int s = 0; s < kCodeLenSymbols; ++s)
      bits += frequencies[s] * static_cast<std::uint32_t>(candidate[s] + OpExtraBits(s));
    if (bits < best) {
      best = bits;
      plan.codeLenLengths = candidate;
      plan.codeLenTrailing = kCodeLenSymbols - codeLenSent;
    }
    if (*std::max_element(candidate.begin(), candidate.end()) < limit)
      break; // the limit no longer binds; higher limits give the same code
  }
  plan.bits = best;
  AssignCodes(plan.codeLenLengths, plan.codeLenCodes);
  return plan;
}

void WriteTable(BitWriter &out, const TablePlan &plan) {
  out.Put(static_cast<std::uint32_t>(plan.codeLenTrailing), kCodeLenCountBits);
  for (int s = 0; s < kCodeLenSymbols - plan.codeLenTrailing; ++s) {
    const int length = plan.codeLenLengths[s];
    if (length < kUnaryLengthStart) {
      out.Put(static_cast<std::uint32_t>(length), kCodeLenLengthBits);
    } else {
      // 7, then one 1 bit per length above 7, then a 0 bit.
      out.Put(kUnaryLengthStart, kCodeLenLengthBits);
      for (int k = kUnaryLengthStart; k < length; ++k)
        out.Put(1, 1);
      out.Put(0, 1);
    }
  }
  out.Put(static_cast<std::uint32_t>(plan.trailing), kSymbolCountBits);
  for (int k = 0; k < plan.opCount; ++k) {
    const TablePlan::Op op = plan.ops[k];
    out.Put(plan.codeLenCodes[op.symbol], plan.codeLenLengths[op.symbol]);
    if (OpExtraBits(op.symbol) != 0)
      out.Put(op.extra, OpExtraBits(op.symbol));
  }
}

void CountItems(std::span<const Item> items, Histogram &histogram) {
  // Without a branch on the kind of item, which literals and matches in turn would mispredict:
  // a literal's length count goes to a slot past the match lengths, which is dropped.
  std::array<std::uint32_t, kMatchLenSymbols + 1> lengths{};
  for (const Item item : items) {
    const bool literal = item.length == 1;
    // CodeDistance's class is the bit width of distance - 1.
    const int distanceClass = std::bit_width(static_cast<std::uint32_t>(item.value - 1));
    const int symbol = literal ? item.value : kFirstDistanceSymbol + distanceClass;
    ++histogram.litDist[symbol];
    ++lengths[literal ? kMatchLenSymbols : item.length - kMinMatch];
  }
  for (int s = 0; s < kMatchLenSymbols; ++s)
    histogram.matchLen[s] += lengths[s];
}

namespace {

// The codes ChooseCodeLengths tries besides Huffman's: cut to each limit from one below the
// longest length down to this one (or as low as the symbols allow), and from counts flattened in
// this many steps.
constexpr int kShortestTriedLimit = 6;
constexpr int kFlattenings = 8;

template <std::size_t N>
std::uint64_t SymbolBits(const std::array<std::uint32_t, N> &counts,
                         const std::array<std::uint8_t, N> &lengths) {
  std::uint64_t bits = 0;
  for (std::size_t s = 0; s < N; ++s)
    bits += std::uint64_t{counts[s]} * lengths[s];
  return bits;
}

// The code lengths for `counts` that send the symbols and the table together in the fewest bits
// of those tried, with the table's plan. Huffman's lengths send the symbols in the fewest bits,
// but the table sends every length too, and there the rare lengths a Huffman code gives its
// rarest symbols cost most: each is a rare code-length symbol, and the longest ones lengthen the
// code-length code's own description. A code with fewer kinds of length is cheaper to describe,
// so codes cut to lower limits, and codes made from flattened counts (each raised by the same
// amount, which gives the rare symbols lengths alike), are planned too and the smallest whole is
// kept. On binary data, where a block's tables are about a hundredth of it, this makes level 9's
// streams 0.12 % smaller.
template <std::size_t N>
void ChooseCodeLengths(const std::array<std::uint32_t, N> &counts,
                       std::array<std::uint8_t, N> &lengths, TablePlan &plan) {
  const SortedSymbols sorted = SortByFrequency(counts);
  LengthsOfSorted(sorted, sorted.weight, kMaxCodeLength, lengths);
  plan = PlanTable(lengths);
  std::uint64_t best = plan.bits + SymbolBits(counts, lengths);
  std::array<std::uint8_t, N> candidate;
  auto consider = [&] {
    if (candidate == lengths)
      return;
    const TablePlan candidatePlan = PlanTable(candidate);
    const std::uint64_t bits = candidatePlan.bits + SymbolBits(counts, candidate);
    if (bits < best) {
      best = bits;
      lengths = candidate;
      plan = candidatePlan;
    }
  };
  const int longest = *std::max_element(lengths.begin(), lengths.end());
  const int shortestLimit =
      std::max(kShortestTriedLimit,
               static_cast<int>(std::bit_width(static_cast<unsigned>(sorted.count - 1))));
  for (int limit = longest - 1; limit >= shortestLimit; --limit) {
    LengthsOfSorted(sorted, sorted.weight, limit, candidate);
    consider();
  }
  // Raised by a quarter, a half, 1, 2 ... 32; unused symbols stay unused. Adding the same to
  // every weight keeps their order.
  std::array<std::uint64_t, N> flattened;
  for (int step = 0; step < kFlattenings; ++step) {
    for (int i = 0; i < sorted.count; ++i)
      flattened[i] = sorted.weight[i] == 0 ? 0 : 4 * sorted.weight[i] + (std::uint64_t{1} << step);
    LengthsOfSorted(sorted, flattened, kMaxCodeLength, candidate);
    consider();
  }
}

// Lengths and table plans; the codes themselves are only needed for writing.
void MakeBlockLengths(const Histogram &histogram, CodeLengths choice, BlockCodes &codes) {
  std::array<std::uint32_t, kLitDistSymbols> litDist = histogram.litDist;
  ++litDist[kEndOfBlockSymbol];
  if (choice == CodeLengths::Smallest) {
    ChooseCodeLengths(litDist, codes.litDistLengths, codes.litDistPlan);
    ChooseCodeLengths(histogram.matchLen, codes.matchLenLengths, codes.matchLenPlan);
    return;
  }
  BuildCodeLengths(litDist, kMaxCodeLength, codes.litDistLengths);
  BuildCodeLengths(histogram.matchLen, kMaxCodeLength, codes.matchLenLengths);
  codes.litDistPlan = PlanTable(codes.litDistLengths);
  codes.matchLenPlan = PlanTable(codes.matchLenLengths);
}

} // namespace

BlockCodes MakeBlockCodes(const Histogram &histogram, CodeLengths choice) {
  BlockCodes codes;
  MakeBlockLengths(histogram, choice, codes);
  AssignCodes(codes.litDistLengths, codes.litDistCodes);
  AssignCodes(codes.matchLenLengths, codes.matchLenCodes);
  return codes;
}

std::uint64_t BlockBits(const Histogram &histogram, CodeLengths choice) {
  BlockCodes codes;
  MakeBlockLengths(histogram, choice, codes);
  std::uint64_t bits = codes.litDistPlan.bits + codes.matchLenPlan.bits;
  for (int s = 0; s < kLitDistSymbols; ++s)
    bits += std::uint64_t{histogram.litDist[s]} * (codes.litDistLengths[s] + ExtraBitsOfSymbol(s));
  for (int s = 0; s < kMatchLenSymbols; ++s)
    bits += std::uint64_t{histogram.matchLen[s]} * codes.matchLenLengths[s];
  return bits + codes.litDistLengths[kEndOfBlockSymbol] + kEndOfBlockExtraBits + 1;
}

void WriteBlock(BitWriter &out, std::span<const Item> items, const BlockCodes &codes,
                bool lastBlock) {
  WriteTable(out, codes.litDistPlan);
  WriteTable(out, codes.matchLenPlan);
  for (const Item item : items) {
    if (item.length == 1) {
      out.Put(codes.litDistCodes[item.value], codes.litDistLengths[item.value]);
      continue;
    }
    const DistanceCode distance = CodeDistance(item.value);
    const int symbol = kFirstDistanceSymbol + distance.distanceClass;
    out.Put(codes.litDistCodes[symbol], codes.litDistLengths[symbol]);
    if (distance.extraBits != 0)
      out.Put(distance.extra, distance.extraBits);
    const int lengthSymbol = item.length - kMinMatch;
    out.Put(codes.matchLenCodes[lengthSymbol], codes.matchLenLengths[lengthSymbol]);
  }
  out.Put(codes.litDistCodes[kEndOfBlockSymbol], codes.litDistLengths[kEndOfBlockSymbol]);
  out.Put(kEndOfBlockExtra, kEndOfBlockExtraBits);
  out.Put(lastBlock ? 1 : 0, 1);
}

} // namespace kel::encoder
