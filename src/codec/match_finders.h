// The encoder's two match finders and what they share: hash chains for the greedy and lazy parses
// (ChainMatchFinder) and binary trees for the optimal parse (TreeMatchFinder), over a ring of the
// last 32768 positions, with the same hashes of the next 3 and 4 bytes. Defined here, in the
// header, so that the parses' loops over every position inline them.
#pragma once

#include "codec/encoder_options.h"
#include "codec/stream_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace kel::encoder {

// A match of the shortest length this far back costs more than its three literals: the finders and
// the parses leave such matches out.
inline constexpr int kFarShortMatch = 4096;
// As much history as a match can reach: the finders' rings never lead further back.
inline constexpr std::size_t kHistorySize = 32768;
static_assert(kHistorySize >= kMaxDistance);

struct Match {
  std::uint16_t length;
  std::uint16_t distance;
};

inline std::uint32_t Load32(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// How many bytes from `a` and `b` on are the same, up to `limit`.
inline int MatchLength(const std::uint8_t *a, const std::uint8_t *b, int limit) {
  int length = 0;
  while (length + 8 <= limit) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y)
      return length + std::countr_zero(x ^ y) / 8; // little-endian: first differing byte
    length += 8;
  }
  while (length < limit && a[length] == b[length])
    ++length;
  return length;
}

// Hash tables and rings of the finders fit the data: a small input does not pay for tables that
// a segment of 1 MiB needs. A ring of at least the data's size is indexed by position alone.
inline int HashBits(std::size_t dataSize) {
  return std::clamp(static_cast<int>(std::bit_width(dataSize)), 10, 16);
}
inline std::size_t RingSize(std::size_t dataSize) {
  return std::min<std::size_t>(32768, std::bit_ceil(std::max<std::size_t>(dataSize, 1)));
}

// The finders' hashes of the 3 or 4 bytes at `p`, to `bits` bits: the upper bits of the bytes
// times 2^32 divided by the golden ratio.
inline constexpr std::uint32_t kHashMultiplier = 2654435761u;
inline std::uint32_t Hash3(const std::uint8_t *p, int bits) {
  const std::uint32_t v =
      std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  return (v * kHashMultiplier) >> (32 - bits);
}
inline std::uint32_t Hash4(const std::uint8_t *p, int bits) {
  return (Load32(p) * kHashMultiplier) >> (32 - bits);
}

// Both finders' rings hold the last kRingSize positions; kNone marks an empty slot.
inline constexpr std::int64_t kRingSize = 32768;
inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

// The match finders' tables, kept from one segment to the next: each segment sets them anew
// without allocating (and faulting in) fresh memory.
struct FinderTables {
  std::vector<std::uint32_t> head3;
  std::vector<std::uint32_t> head4;
  std::vector<std::uint32_t> links; // the chains' links, or the trees' pairs of subtrees
};

// What both finders keep of the data: the data itself, and the latest position of each 3-byte and
// each 4-byte hash (head3, head4, in the tables), kNone for none yet. head4 has 2^HashBits
// entries, head3 half as many shifted left by `head3ExtraBits`.
struct HashHeads {
  HashHeads(std::span<const std::uint8_t> bytes, FinderTables &tables, int head3ExtraBits)
      : data(bytes), head4Bits(HashBits(bytes.size())), head3Bits(head4Bits - 1 + head3ExtraBits),
        head3(tables.head3), head4(tables.head4) {
    head3.assign(std::size_t{1} << head3Bits, kNone);
    head4.assign(std::size_t{1} << head4Bits, kNone);
  }

  std::int64_t Size() const { return static_cast<std::int64_t>(data.size()); }
  std::uint32_t Hash3(std::int64_t pos) const {
    return encoder::Hash3(data.data() + pos, head3Bits);
  }
  std::uint32_t Hash4(std::int64_t pos) const {
    return encoder::Hash4(data.data() + pos, head4Bits);
  }

  std::span<const std::uint8_t> data;
  int head4Bits;
  int head3Bits;
  std::vector<std::uint32_t> &head3;
  std::vector<std::uint32_t> &head4;
};

// Hash chains over a 32768-position ring, keyed by the next 4 bytes: head4 holds the latest
// position of each hash, prev links every position to the previous one of the same hash. Matches
// of exactly 3 bytes come from head3, the latest position of each 3-byte hash, so the chains are
// not crowded with candidates that cannot go beyond 3 bytes.
class ChainMatchFinder {
public:
  ChainMatchFinder(std::span<const std::uint8_t> data, const EncoderOptions &options,
                   FinderTables &tables)
      : keys_(data, tables, 0), maxChain_(std::max(options.maxChain, 1)),
        niceLength_(std::clamp(options.niceLength, kMinMatch, kMaxMatch)), prev_(tables.links) {
    prev_.assign(RingSize(data.size()), kNone);
  }

  void Insert(std::int64_t pos) {
    if (pos + 3 > Size())
      return;
    keys_.head3[keys_.Hash3(pos)] = static_cast<std::uint32_t>(pos);
    if (pos + 4 > Size())
      return;
    const std::uint32_t h = keys_.Hash4(pos);
    prev_[pos & (kRingSize - 1)] = keys_.head4[h];
    keys_.head4[h] = static_cast<std::uint32_t>(pos);
  }

  // The longest match at `pos` that is longer than `shorter` and at most `limit` long (the nearest
  // of equal ones), searching `chain` candidates of 4 bytes or more and stopping at the nice
  // length; length 0 when there is none. Then inserts `pos`, with the hashes the search took.
  Match LongestThenInsert(std::int64_t pos, int shorter, int limit, int chain) {
    if (pos + 4 > Size()) { // the last bytes: no 4-byte hash, nothing to search beyond 3
      const std::uint32_t near = pos + 3 <= Size() ? keys_.head3[keys_.Hash3(pos)] : kNone;
      Insert(pos);
      return Search(pos, shorter, std::min(limit, 3), chain, near, kNone);
    }
    const std::uint32_t h3 = keys_.Hash3(pos);
    const std::uint32_t h4 = keys_.Hash4(pos);
    const std::uint32_t near = keys_.head3[h3];
    const std::uint32_t first = keys_.head4[h4];
    keys_.head3[h3] = static_cast<std::uint32_t>(pos);
    prev_[pos & (kRingSize - 1)] = first;
    keys_.head4[h4] = static_cast<std::uint32_t>(pos);
    return Search(pos, shorter, limit, chain, near, first);
  }

private:
  // The search of LongestThenInsert from the latest 3-byte position `near` and the first
  // candidate of the 4-byte chain. `pos` may be in the ring already: the walk stops at the
  // distance whose ring slot it took.
  Match Search(std::int64_t pos, int shorter, int limit, int chain, std::uint32_t near,
               std::uint32_t first) const {
    Match found{0, 0};
    if (limit < kMinMatch)
      return found;
    const std::uint8_t *here = keys_.data.data() + pos;
    int best = std::max(shorter, kMinMatch - 1);
    if (best < kMinMatch) {
      if (near != kNone && pos - near <= kFarShortMatch) {
        const std::uint8_t *there = keys_.data.data() + near;
        if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
          best = MatchLength(there, here, limit);
          found = {static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(pos - near)};
          if (best >= niceLength_ || best == limit)
            return found;
        }
      }
    }
    if (limit < 4 || best >= limit)
      return found;
    for (std::uint32_t candidate = first; candidate != kNone && chain-- > 0;
         candidate = prev_[candidate & (kRingSize - 1)]) {
      if (pos - candidate > kMaxDistance)
        break;
      const std::uint8_t *there = keys_.data.data() + candidate;
      // A longer match shares the bytes that end at `best`: four in one load once best >= 3.
      if (best >= 3 ? Load32(there + best - 3) != Load32(here + best - 3)
                    : there[best] != here[best] || there[best - 1] != here[best - 1])
        continue;
      const int length = MatchLength(there, here, limit);
      if (length > best) {
        best = length;
        found = {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)};
        if (length >= niceLength_ || length == limit)
          break;
      }
    }
    return found;
  }

  std::int64_t Size() const { return keys_.Size(); }

  HashHeads keys_; // head3 as large as head4 shifted right by one
  int maxChain_;
  int niceLength_;
  std::vector<std::uint32_t> &prev_;
};

// The optimal parse's match finder: a binary tree per 4-byte hash over the last 32767 positions.
// Each position becomes the root of its hash's tree; the walk that puts it there goes down
// through earlier positions ordered by the bytes that follow them, nearer ones above farther
// ones, so it meets every match that is longer than all nearer ones, and each step leaves half of
// what is left behind. A deep search costs far less than along a chain. Matches of 3 bytes come
// from head3, the latest position of each 3-byte hash: four times the chains' head3, since every
// 3-byte match lost to a collision there goes out as three literals (on binary data a 3-byte match
// is worth it at any distance).
class TreeMatchFinder {
public:
  TreeMatchFinder(std::span<const std::uint8_t> data, const EncoderOptions &options,
                  FinderTables &tables)
      : keys_(data, tables, kHead3ExtraBits), maxDepth_(std::max(options.maxChain, 1)),
        niceLength_(std::clamp(options.niceLength, kMinMatch, kMaxMatch)), children_(tables.links) {
    children_.assign(2 * RingSize(data.size()), kNone);
  }

  void Insert(std::int64_t pos) { Advance(pos, nullptr); }
  // Appends the matches at `pos` that are longer than every nearer one (so ascending in length
  // and distance), then inserts `pos`. Returns the longest length found, 0 for none.
  int FindAndInsert(std::int64_t pos, std::vector<Match> &out) { return Advance(pos, &out); }
  int NiceLength() const { return niceLength_; }

private:
  static constexpr int kHead3ExtraBits = 2;

  std::int64_t Size() const { return keys_.Size(); }
  std::uint32_t *Node(std::int64_t pos) {
    return &children_[2 * static_cast<std::size_t>(pos & (kRingSize - 1))];
  }

  // Puts `pos` at the root of its tree; with `out`, appends the matches met on the way.
  int Advance(std::int64_t pos, std::vector<Match> *out) {
    const int limit = static_cast<int>(std::min<std::int64_t>(kMaxMatch, Size() - pos));
    if (limit < kMinMatch)
      return 0;
    const std::uint8_t *here = keys_.data.data() + pos;
    int best = kMinMatch - 1;
    auto found = [&](int length, std::int64_t candidate) {
      if (out != nullptr && length > best) {
        best = length;
        out->push_back(
            {static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(pos - candidate)});
      }
    };

    const std::uint32_t h3 = keys_.Hash3(pos);
    const std::uint32_t near = keys_.head3[h3];
    keys_.head3[h3] = static_cast<std::uint32_t>(pos);
    if (out != nullptr && near != kNone && pos - near <= kMaxDistance) {
      const std::uint8_t *there = keys_.data.data() + near;
      if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2])
        found(MatchLength(there, here, limit), near);
    }
    if (limit < 4)
      return best >= kMinMatch ? best : 0;

    const std::uint32_t h4 = keys_.Hash4(pos);
    std::int64_t candidate = keys_.head4[h4];
    keys_.head4[h4] = static_cast<std::uint32_t>(pos);
    std::uint32_t *smaller = Node(pos); // where the next position with smaller bytes goes
    std::uint32_t *larger = smaller + 1;
    int smallerLength = 0;
    int largerLength = 0;
    int length = 0; // bytes known to be shared with every position still below
    for (int depth = maxDepth_;; --depth) {
      if (candidate == kNone || pos - candidate > kMaxDistance || depth == 0) {
        *smaller = kNone;
        *larger = kNone;
        break;
      }
      const std::uint8_t *there = keys_.data.data() + candidate;
      std::uint32_t *node = Node(candidate);
      if (there[length] == here[length]) {
        length += 1 + MatchLength(there + length + 1, here + length + 1, limit - length - 1);
        found(length, candidate);
        if (length >= niceLength_ || length == limit) {
          // The same bytes as far as the search looks: `pos` takes the candidate's place.
          *smaller = node[0];
          *larger = node[1];
          break;
        }
      }
      if (there[length] < here[length]) {
        *smaller = static_cast<std::uint32_t>(candidate);
        smaller = node + 1;
        smallerLength = length;
      } else {
        *larger = static_cast<std::uint32_t>(candidate);
        larger = node;
        largerLength = length;
      }
      candidate = there[length] < here[length] ? *smaller : *larger;
      length = std::min(smallerLength, largerLength);
    }
    return best >= kMinMatch ? best : 0;
  }

  HashHeads keys_; // head3 twice as large as head4: four times the chains' head3
  int maxDepth_;
  int niceLength_;
  std::vector<std::uint32_t> &children_; // per ring position: its smaller and its larger subtree
};

} // namespace kel::encoder
