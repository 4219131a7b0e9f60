// Unpack: streams built by the test writer, decoded through recording callbacks. Checks the output,
// the status, and the callback contract (reads of 8192, none after an empty one; writes of 32768
// and a final 1..33023).
#include "codec/unpack.h"
#include "codec/unpack_internal.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kel {
namespace {

using test::BitWriter;
using test::Item;
using test::Lit;
using test::Match;

std::uint32_t Next(std::mt19937 &rng) {
  return static_cast<std::uint32_t>(rng());
}

// The run the callbacks serve, their context.
struct Recorder {
  std::vector<std::uint8_t> Input;
  std::size_t InputPos = 0;
  std::size_t Chunk = 8192;       // most bytes per delivery
  std::uint32_t ExtraClaimed = 0; // added to the count a read returns (a lying reader)
  int StopAtWrite = -1;           // the write call (0-based) that answers 1
  std::size_t Reads = 0;
  std::size_t EmptyReads = 0;
  bool ReadAfterEmpty = false;
  bool BadReadCount = false;
  std::vector<std::uint8_t> Output;
  std::vector<std::uint32_t> Writes;
};
Recorder R;
// One work area for every run, as a program that decodes again and again keeps it: a run leaves
// its window behind for the next.
UnpackWorkArea Work{};
// What the latest run ended with.
UnpackResult Last{};

std::uint32_t RecordRead(void *context, std::uint8_t *buffer, std::uint32_t count) {
  Recorder &run = *static_cast<Recorder *>(context);
  if (count != 8192)
    run.BadReadCount = true;
  if (run.EmptyReads > 0)
    run.ReadAfterEmpty = true;
  ++run.Reads;
  const std::size_t n = std::min({run.Chunk, std::size_t{count}, run.Input.size() - run.InputPos});
  if (n > 0)
    std::memcpy(buffer, run.Input.data() + run.InputPos, n);
  run.InputPos += n;
  if (n == 0)
    ++run.EmptyReads;
  return static_cast<std::uint32_t>(n) + (n > 0 ? run.ExtraClaimed : 0);
}

std::uint32_t RecordWrite(void *context, const std::uint8_t *buffer, std::uint32_t count) {
  Recorder &run = *static_cast<Recorder *>(context);
  run.Writes.push_back(count);
  run.Output.insert(run.Output.end(), buffer, buffer + count);
  return static_cast<int>(run.Writes.size()) - 1 == run.StopAtWrite ? 1 : 0;
}

struct Result {
  std::uint32_t Status;
  std::vector<std::uint8_t> Output;
  std::vector<std::uint32_t> Writes;
  std::size_t Reads;
  std::size_t EmptyReads;
};

// Decodes `stream` delivered `chunk` bytes at a time and checks the callback contract, which holds
// for every input.
Result Decode(const std::vector<std::uint8_t> &stream, std::size_t chunk = 8192,
              int stopAtWrite = -1) {
  R = Recorder{};
  R.Input = stream;
  R.Chunk = chunk;
  R.StopAtWrite = stopAtWrite;
  Last = Unpack(Work, RecordRead, RecordWrite, &R);
  const std::uint32_t status = Last.Status;
  EXPECT_TRUE(status == 0 || status == 2) << status;
  EXPECT_FALSE(R.BadReadCount);
  EXPECT_FALSE(R.ReadAfterEmpty);
  for (std::size_t i = 0; i < R.Writes.size(); ++i) {
    if (i + 1 < R.Writes.size()) {
      EXPECT_EQ(R.Writes[i], 32768u) << "write " << i;
    }
    EXPECT_GE(R.Writes[i], 1u);
    EXPECT_LE(R.Writes[i], 33023u);
  }
  return {status, R.Output, R.Writes, R.Reads, R.EmptyReads};
}

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

const std::vector<std::uint8_t> kExampleStream = {0x1C, 0x10, 0x04, 0xC0, 0x26, 0x78, 0xC9,
                                                  0x0B, 0x90, 0x7D, 0x3C, 0xF9, 0xFF, 0x03};

TEST(StreamBuilder, WritesTheExampleStream) {
  BitWriter w;
  w.Put(0, 1);
  std::vector<std::uint8_t> litLengths(272, 0);
  litLengths[97] = litLengths[98] = litLengths[99] = litLengths[271] = 2;
  test::PutSymbolTable(w, {0, 0, 1, 0, 1}, 14, litLengths, 0);
  std::vector<std::uint8_t> lenLengths(254, 0);
  lenLengths[0] = lenLengths[1] = 1;
  test::PutSymbolTable(w, {1, 0, 0, 1}, 15, lenLengths, 251);
  const std::vector<std::uint32_t> codes = test::CanonicalCodes(litLengths);
  for (char c : std::string_view("abc"))
    w.PutCode(codes[static_cast<std::uint8_t>(c)], 2);
  w.PutCode(codes[271], 2);
  w.Put(0x3FFF, 14);
  w.Put(1, 1);
  EXPECT_EQ(w.Bytes(), kExampleStream);
}

TEST(Unpack, ExampleStreamGivesAbc) {
  const Result r = Decode(kExampleStream);
  EXPECT_EQ(r.Status, 0u);
  EXPECT_EQ(r.Output, Bytes("abc"));
  EXPECT_EQ(r.Writes, std::vector<std::uint32_t>{3});
  // The end-of-block field starts in the last byte, so its word fetch carries that byte and asks
  // once more: one delivery and one empty read.
  EXPECT_EQ(r.Reads, 2u);
  EXPECT_EQ(r.EmptyReads, 1u);
  EXPECT_EQ(unpack_internal::RefillsLeftAfterRun(Work), 2u);
}

// Pseudo-random literals and matches that decode to `size` bytes; the matches reach at most
// `maxDistance` back and never before the start of the output.
std::vector<Item> RandomItems(std::mt19937 &rng, std::size_t size, std::uint32_t maxDistance) {
  std::vector<Item> items;
  std::size_t produced = 0;
  while (produced < size) {
    const std::size_t left = size - produced;
    if (produced >= 1 && left >= 3 && Next(rng) % 4 == 0) {
      const auto reach = static_cast<std::uint32_t>(std::min<std::size_t>(produced, maxDistance));
      // Favour short distances (overlapping copies) as well as the far end of the window.
      std::uint32_t distance;
      switch (Next(rng) % 3) {
      case 0:
        distance = 1 + Next(rng) % std::min<std::uint32_t>(reach, 8);
        break;
      case 1:
        distance = reach - Next(rng) % std::min<std::uint32_t>(reach, 300);
        break;
      default:
        distance = 1 + Next(rng) % reach;
      }
      // Mostly short matches, as real data has them, and now and then the longest.
      const std::size_t longest = std::min<std::size_t>(256, left);
      const std::size_t span =
          Next(rng) % 4 == 0 ? longest - 2 : std::min<std::size_t>(8, longest - 2);
      const auto length = static_cast<std::uint32_t>(3 + Next(rng) % span);
      items.push_back(Match(distance, length));
      produced += length;
    } else {
      items.push_back(
          Lit(static_cast<std::uint8_t>(Next(rng) % 7 == 0 ? Next(rng) : 'a' + Next(rng) % 4)));
      ++produced;
    }
  }
  return items;
}

TEST(Unpack, HandsOverWholeWindowsAndTheRestAtTheEnd) {
  struct Case {
    std::size_t Size;
    std::vector<std::uint32_t> Writes;
  };
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {255, {255}},
      {256, {256}},
      {257, {257}},
      {33023, {33023}},
      {33024, {32768, 256}},
      {65536, {32768, 32768}},
      {65791, {32768, 33023}},
      {65792, {32768, 32768, 256}},
  };
  std::mt19937 rng(7);
  for (const Case &c : cases) {
    for (const bool literalsOnly : {true, false}) {
      std::vector<Item> items;
      if (literalsOnly) {
        for (std::size_t i = 0; i < c.Size; ++i)
          items.push_back(Lit(static_cast<std::uint8_t>(Next(rng))));
      } else {
        items = RandomItems(rng, c.Size, 32767);
      }
      const Result r = Decode(test::MakeStream({items}));
      EXPECT_EQ(r.Status, 0u) << c.Size;
      EXPECT_EQ(r.Writes, c.Writes) << c.Size << (literalsOnly ? " literals" : " mixed");
      EXPECT_EQ(r.Output, test::ExpectedOutput({items})) << c.Size;
    }
  }
}

TEST(Unpack, MatchesCopyTheRightBytes) {
  std::vector<Item> longHistory;
  for (int i = 0; i < 40000; ++i)
    longHistory.push_back(Lit(static_cast<std::uint8_t>(i * 7 + i / 256)));
  auto with = [](std::vector<Item> items, std::initializer_list<Item> more) {
    items.insert(items.end(), more);
    return items;
  };
  struct Case {
    const char *Name;
    std::vector<std::vector<Item>> Blocks;
  };
  const std::vector<std::vector<Item>> secondBlockReachesFirst = {
      test::Literals(std::string(2000, 'x').replace(0, 26, "abcdefghijklmnopqrstuvwxyz")),
      {Match(2000, 26), Match(1990, 256), Lit('!'), Match(1064, 200)}};
  // Every short distance with every length up to 40 (overlapping copies of all periods), and
  // after two moves the longest distances, whose sources lie just above the destination.
  std::vector<Item> shortDistances = test::Literals("0123456789abcdefghijklmnopqrstuvwxyz");
  std::vector<Item> longDistances = longHistory;
  longDistances.insert(longDistances.end(), longHistory.begin(), longHistory.begin() + 2000);
  for (std::uint32_t length = 3; length <= 40; ++length) {
    for (std::uint32_t distance = 1; distance <= 20; ++distance) {
      shortDistances.push_back(Match(distance, length));
      shortDistances.push_back(Lit(static_cast<std::uint8_t>(distance * length)));
    }
    for (std::uint32_t distance = 32767; distance >= 32750; --distance) {
      longDistances.push_back(Match(distance, length));
      longDistances.push_back(Lit(static_cast<std::uint8_t>(distance + length)));
    }
  }
  const Case cases[] = {
      {"short distances, all lengths up to 40", {shortDistances}},
      {"longest distances, all lengths up to 40", {longDistances}},
      {"match at the very start reads zeros", {{Match(129, 3), Lit('z')}}},
      {"match reaching 256 bytes back from the start", {{Match(256, 256), Match(1, 5)}}},
      {"distance 1 length 256 repeats one byte", {{Lit('q'), Match(1, 256)}}},
      {"overlapping match repeats a pattern", {with(test::Literals("abc"), {Match(3, 100)})}},
      {"second block reaches into the first", secondBlockReachesFirst},
      {"distance 32767 before the first move", {with(longHistory, {Match(32767, 256)})}},
      {"distance 32767 just after the window moves",
       {std::vector<Item>(longHistory.begin(), longHistory.begin() + 33024),
        {Match(32767, 256), Match(32767, 256), Lit('e'), Match(32767, 3)}}},
      {"distance 32767 across the second move",
       {longHistory, std::vector<Item>(25800, Match(32767, 3))}},
      {"source crossing from the old history into the moved bytes",
       {std::vector<Item>(longHistory.begin(), longHistory.begin() + 33124),
        {Match(32767, 3), Match(400, 256), Match(32767, 256)}}},
  };
  for (const Case &c : cases) {
    const Result r = Decode(test::MakeStream(c.Blocks));
    EXPECT_EQ(r.Status, 0u) << c.Name;
    EXPECT_EQ(r.Output, test::ExpectedOutput(c.Blocks)) << c.Name;
  }
}

TEST(Unpack, ChunkedDeliveryGivesTheSameOutput) {
  std::mt19937 rng(99);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::vector<Item>> blocks;
    const int blockCount = 1 + round % 3;
    for (int b = 0; b < blockCount; ++b)
      blocks.push_back(RandomItems(rng, 1 + Next(rng) % 50000, 32767));
    // Later blocks may reach into earlier ones.
    for (std::size_t b = 1; b < blocks.size(); ++b)
      blocks[b].insert(blocks[b].begin(),
                       Match(static_cast<std::uint32_t>(1 + Next(rng) % 500), 256));
    const std::vector<std::uint8_t> stream = test::MakeStream(blocks);
    const std::vector<std::uint8_t> expected = test::ExpectedOutput(blocks);
    for (const std::size_t chunk :
         {std::size_t{8192}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{4095}}) {
      const Result r = Decode(stream, chunk);
      EXPECT_EQ(r.Status, 0u) << "round " << round << " chunk " << chunk;
      EXPECT_EQ(r.Output, expected) << "round " << round << " chunk " << chunk;
      // The last delivery holds the last bit: at most one more read, and that one is empty.
      const std::size_t deliveries = (stream.size() + chunk - 1) / chunk;
      EXPECT_GE(r.Reads, deliveries);
      EXPECT_LE(r.Reads, deliveries + 1);
      EXPECT_EQ(unpack_internal::RefillsLeftAfterRun(Work), 2u) << "round " << round;
    }
  }
}

// What a run leaves unread tells the bytes after a stream from a stream that was cut short: after
// a whole stream, the bits of its last byte and 8 per byte delivered after it; after a cut one, a
// failed run or bits used past the end.
TEST(Unpack, UnreadBitsCountTheBytesAfterAStreamAndCatchACutOne) {
  std::mt19937 rng(5);
  std::vector<std::vector<std::uint8_t>> streams;
  for (const std::size_t size : {std::size_t{1}, std::size_t{300}, std::size_t{70000}})
    streams.push_back(test::MakeStream({RandomItems(rng, size, 32767)}));
  streams.push_back(kExampleStream);
  const std::size_t kChunks[] = {8192, 2, 3, 4095};
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::vector<std::uint8_t> &stream = streams[i];
    for (const std::size_t after : {0, 1, 2, 3, 9000}) {
      std::vector<std::uint8_t> input = stream;
      input.resize(stream.size() + after, 0x5A);
      for (const std::size_t chunk : kChunks) {
        const std::string label = "stream " + std::to_string(i) + ", " + std::to_string(after) +
                                  " bytes after, chunk " + std::to_string(chunk);
        ASSERT_EQ(Decode(input, chunk).Status, 0u) << label;
        const std::int32_t unread = Last.UnreadBits;
        EXPECT_GE(unread, 0) << label;
        // The reader stops where a delivery ends; what it has not delivered is not counted.
        EXPECT_EQ(static_cast<std::size_t>(unread / 8),
                  std::min(R.InputPos, input.size()) - stream.size())
            << label;
      }
    }
    for (const std::size_t cut : {1, 2, 3}) {
      if (cut >= stream.size())
        continue;
      const std::vector<std::uint8_t> input(stream.begin(), stream.end() - cut);
      for (const std::size_t chunk : kChunks) {
        const Result r = Decode(input, chunk);
        EXPECT_TRUE(r.Status != 0 || Last.UnreadBits < 0)
            << "stream " << i << " cut by " << cut << ", chunk " << chunk;
      }
    }
  }
}

// Codes of up to 16 bits walk the decoding tree, also when the walk needs bytes of the next
// delivery.
TEST(Unpack, DecodesLongCodes) {
  // Lengths 1, 2, ..., 16, 16 for the symbols in `symbols`, the rest unused.
  auto skewed = [](std::size_t count, const std::vector<std::uint32_t> &symbols) {
    std::vector<std::uint8_t> lengths(count, 0);
    for (std::size_t i = 0; i < symbols.size(); ++i)
      lengths.at(symbols[i]) = static_cast<std::uint8_t>(i < 16 ? i + 1 : 16);
    return lengths;
  };
  // Literals 'a'..'m', the classes of distances 1, 2 and 3..4, and the end symbol 271.
  std::vector<std::uint32_t> litSymbols;
  for (std::uint32_t c = 'a'; c <= 'm'; ++c)
    litSymbols.push_back(c);
  litSymbols.insert(litSymbols.end(), {256, 257, 258, 271});
  std::vector<std::uint32_t> lenSymbols;
  for (std::uint32_t m = 0; m < 17; ++m)
    lenSymbols.push_back(m * 15);
  const std::vector<std::uint8_t> litLengths = skewed(272, litSymbols);
  const std::vector<std::uint8_t> lenLengths = skewed(254, lenSymbols);
  // The code-length code itself with lengths 1..16, 16 (sent as 7 and a run of 1 bits).
  const std::vector<std::uint8_t> longLengthCode =
      skewed(19, {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  std::mt19937 rng(3);
  std::vector<Item> items;
  for (int i = 0; i < 3000; ++i) {
    const std::uint32_t pick = Next(rng) % 16;
    if (pick < 13 || items.size() < 4) {
      items.push_back(Lit(static_cast<std::uint8_t>('a' + pick % 13)));
    } else {
      items.push_back(Match(1 + Next(rng) % 4, 3 + 15 * (Next(rng) % 17)));
    }
  }
  for (const auto *codeLen :
       {&longLengthCode, static_cast<const std::vector<std::uint8_t> *>(nullptr)}) {
    BitWriter w;
    w.Put(1, 1); // the first bit may have either value
    test::PutBlockWithCodes(w, items, codeLen ? *codeLen : test::FullLengthCode(), litLengths,
                            lenLengths, false);
    test::PutBlockWithCodes(w, test::Literals("mlkj"), longLengthCode, litLengths, lenLengths,
                            true);
    std::vector<Item> all = items;
    const std::vector<Item> tail = test::Literals("mlkj");
    all.insert(all.end(), tail.begin(), tail.end());
    for (const std::size_t chunk : {std::size_t{8192}, std::size_t{2}, std::size_t{3}}) {
      const Result r = Decode(w.Bytes(), chunk);
      EXPECT_EQ(r.Status, 0u) << chunk;
      EXPECT_EQ(r.Output, test::ExpectedOutput({all})) << chunk;
    }
  }
}

// Table encodings a writer may choose: a last zero run that reaches past the sent lengths, a
// trailing count smaller than the real number of trailing zeros, runs of 2 and 19 zeros as two
// codes each.
TEST(Unpack, AcceptsEveryWayOfSendingLengths) {
  std::vector<std::uint8_t> lits(272, 0);
  lits['a'] = lits['b'] = lits['c'] = lits[271] = 2;
  const std::vector<std::uint8_t> full = test::FullLengthCode();
  const std::vector<std::uint32_t> fullCodes = test::CanonicalCodes(full);
  const std::vector<std::uint32_t> litCodes = test::CanonicalCodes(lits);
  auto putCodeLen = [&](BitWriter &w, std::uint32_t c) { w.PutCode(fullCodes[c], full[c]); };
  using Writer = void (*)(BitWriter &, decltype(putCodeLen) &);
  struct Case {
    const char *Name;
    Writer MatchLenTable; // writes the MatchLenTable part after its code-length code
  };
  const Case cases[] = {
      {"last run reaches past the end",
       [](BitWriter &w, decltype(putCodeLen) &put) {
         w.Put(0, 9);
         put(w, 3); // lengths 1, 1 for match lengths 3 and 4
         put(w, 3);
         put(w, 2); // 531 zeros where 252 are left
         w.Put(511, 9);
       }},
      {"trailing count smaller than the trailing zeros",
       [](BitWriter &w, decltype(putCodeLen) &put) {
         w.Put(250, 9); // 4 lengths sent: 1, 0, 0, 1
         put(w, 3);
         put(w, 0);
         put(w, 0);
         put(w, 3);
       }},
      {"runs of 2 and 19 zeros",
       [](BitWriter &w, decltype(putCodeLen) &put) {
         w.Put(254 - 24, 9); // 24 lengths sent
         put(w, 3);
         put(w, 0); // 2 zeros
         put(w, 0);
         put(w, 1); // 19 zeros: 16 + 3
         w.Put(13, 4);
         put(w, 1);
         w.Put(0, 4);
         put(w, 4); // length 2 for match lengths 25 and 26
         put(w, 4);
       }},
  };
  for (const Case &c : cases) {
    BitWriter w;
    w.Put(0, 1);
    test::PutSymbolTable(w, full, 0, lits, 0);
    test::PutLengthCode(w, full, 0);
    c.MatchLenTable(w, putCodeLen);
    for (const char ch : std::string_view("abc"))
      w.PutCode(litCodes[static_cast<std::uint8_t>(ch)], 2);
    w.PutCode(litCodes[271], 2);
    w.Put(0x3FFF, 14);
    w.Put(1, 1);
    const Result r = Decode(w.Bytes());
    EXPECT_EQ(r.Status, 0u) << c.Name;
    EXPECT_EQ(r.Output, Bytes("abc")) << c.Name;
  }
}

TEST(Unpack, BytesAfterTheStreamAreNotRead) {
  std::vector<std::uint8_t> stream = kExampleStream;
  stream.insert(stream.end(), {0xFF, 0x00, 0x12});
  const Result r = Decode(stream);
  EXPECT_EQ(r.Status, 0u);
  EXPECT_EQ(r.Output, Bytes("abc"));
}

TEST(Unpack, BlockWithOnlyTheEndMarkerWritesNothing) {
  const Result r = Decode(test::MakeStream({{}}));
  EXPECT_EQ(r.Status, 0u);
  EXPECT_TRUE(r.Writes.empty());
  const Result two = Decode(test::MakeStream({{}, test::Literals("hi"), {}}));
  EXPECT_EQ(two.Status, 0u);
  EXPECT_EQ(two.Output, Bytes("hi"));
}

TEST(Unpack, WriteCallbackStopsTheRun) {
  std::mt19937 rng(5);
  const std::vector<Item> items = RandomItems(rng, 70000, 32767);
  const std::vector<std::uint8_t> stream = test::MakeStream({items});
  const std::vector<std::uint8_t> expected = test::ExpectedOutput({items});
  struct Case {
    const char *Name;
    int StopAt;
    std::vector<std::uint32_t> Writes;
  };
  const Case cases[] = {
      {"stop at the first window: nothing more is handed over", 0, {32768}},
      {"stop at the second window", 1, {32768, 32768}},
      {"stop at the final hand-over", 2, {32768, 32768, 70000 - 65536}},
  };
  for (const Case &c : cases) {
    const Result r = Decode(stream, 8192, c.StopAt);
    EXPECT_EQ(r.Status, 0u) << c.Name;
    EXPECT_EQ(r.Writes, c.Writes) << c.Name;
    EXPECT_TRUE(std::equal(r.Output.begin(), r.Output.end(), expected.begin())) << c.Name;
  }

  // A stop at the final hand-over of a failed run turns its status 2 into 0.
  const std::vector<std::uint8_t> cut(
      stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
  const Result failed = Decode(cut);
  ASSERT_EQ(failed.Status, 2u);
  ASSERT_EQ(failed.Writes.size(), 2u);
  const Result stopped = Decode(cut, 8192, 1);
  EXPECT_EQ(stopped.Status, 0u);
  EXPECT_EQ(stopped.Writes, failed.Writes);
}

TEST(Unpack, RejectsInvalidCodeCounts) {
  const std::vector<std::uint8_t> full = test::FullLengthCode();
  std::vector<std::uint8_t> balancedLit = test::BalancedLengths(272, {97, 271});
  std::vector<std::uint8_t> balancedLen = test::BalancedLengths(254, {0, 1});
  std::vector<std::vector<std::uint8_t>> streams;
  // A 5-bit code-length count of 19 to 31 leaves the code-length code empty.
  for (std::uint32_t unused = 19; unused <= 31; ++unused) {
    BitWriter w;
    w.Put(0, 1);
    w.Put(unused, 5);
    w.Put(0, 16);
    streams.push_back(w.Bytes());
  }
  // A 9-bit count of N or more leaves the main table empty, for either table.
  for (std::uint32_t unused : {272u, 273u, 511u}) {
    BitWriter w;
    w.Put(0, 1);
    test::PutSymbolTable(w, full, 0, balancedLit, unused);
    w.Put(0, 16);
    streams.push_back(w.Bytes());
  }
  for (std::uint32_t unused : {254u, 300u, 511u}) {
    BitWriter w;
    w.Put(0, 1);
    test::PutSymbolTable(w, full, 0, balancedLit, test::TrailingUnused(balancedLit));
    test::PutSymbolTable(w, full, 0, balancedLen, unused);
    w.Put(0, 16);
    streams.push_back(w.Bytes());
  }
  // A code-length code with one symbol, and a main table that leaves code space over.
  {
    BitWriter w;
    w.Put(0, 1);
    test::PutLengthCode(w, {0, 0, 0, 1}, 15);
    w.Put(0, 16);
    streams.push_back(w.Bytes());
    std::vector<std::uint8_t> incomplete = balancedLit;
    incomplete[97] = 2;
    BitWriter v;
    v.Put(0, 1);
    test::PutSymbolTable(v, full, 0, incomplete, test::TrailingUnused(incomplete));
    v.Put(0, 16);
    streams.push_back(v.Bytes());
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Result r = Decode(streams[i]);
    EXPECT_EQ(r.Status, 2u) << "stream " << i;
    EXPECT_TRUE(r.Writes.empty()) << "stream " << i;
  }
  // A rejected table in a later block still hands over the earlier blocks' bytes.
  BitWriter w;
  w.Put(0, 1);
  test::PutBlock(w, test::Literals("first"), false);
  w.Put(25, 5);
  w.Put(0, 16);
  const Result r = Decode(w.Bytes());
  EXPECT_EQ(r.Status, 2u);
  EXPECT_EQ(r.Output, Bytes("first"));
}

// "abc" in a stream whose two code-length codes send the lengths of symbols 0 to 4 as 1, 0, 0,
// `symbol3` and `symbol4` (7 and more as 7 and a run of 1 bits). The main tables use symbols 0
// and 4 only, coded as if their lengths were 1 and symbol 3 had no code.
std::vector<std::uint8_t> StreamWithCodeLenLengths(std::uint32_t symbol3, std::uint32_t symbol4) {
  std::vector<std::uint8_t> lits(272, 0);
  lits[97] = lits[98] = lits[99] = lits[271] = 2;
  std::vector<std::uint8_t> lens(254, 0);
  lens[0] = lens[1] = lens[2] = lens[3] = 2;
  BitWriter w;
  w.Put(0, 1);
  for (const std::vector<std::uint8_t> *table : {&lits, &lens}) {
    w.Put(14, 5);
    for (const std::uint32_t sent : {1u, 0u, 0u, symbol3, symbol4})
      test::PutCodeLenLength(w, sent);
    test::PutSymbolLengths(w, {1, 0, 0, 0, 1}, *table, test::TrailingUnused(*table));
  }
  const std::vector<std::uint32_t> codes = test::CanonicalCodes(lits);
  for (const std::uint32_t symbol : {97u, 98u, 99u, 271u})
    w.PutCode(codes[symbol], 2);
  w.Put(0x3FFF, 14);
  w.Put(1, 1);
  return w.Bytes();
}

TEST(Unpack, CodeLengthsAboveSixteenGiveNoCode) {
  // Symbol 3 must get no code when its length is above 16, also when its run of 1 bits is long
  // enough to wrap the byte that keeps it (300 and 511 are kept as 44 and 255).
  for (const std::uint32_t length : {17u, 30u, 300u, 511u}) {
    const Result r = Decode(StreamWithCodeLenLengths(length, 1));
    EXPECT_EQ(r.Status, 0u) << length;
    EXPECT_EQ(r.Output, Bytes("abc")) << length;
  }
}

// A length of the code-length code is kept in a byte, so a run of 1 bits that counts past 255
// wraps round: 7 and 250 one bits give 257, kept as 1, a length like any other.
TEST(Unpack, CodeLengthCountPast255WrapsRound) {
  struct Case {
    std::uint32_t Symbol3, Symbol4; // as sent
    std::uint32_t Status;
  };
  const Case cases[] = {
      {0, 257, 0},  // symbol 4 kept as 1: with symbol 0 a complete code
      {17, 513, 0}, // kept as 1 after wrapping twice
      {256, 1, 0},  // symbol 3 kept as 0: no code
      {262, 1, 2},  // symbol 3 kept as 6: the code is over-subscribed
      {263, 1, 2},  // kept as 7
      {0, 258, 2},  // symbol 4 kept as 2: code space left over
  };
  for (const Case &c : cases) {
    const Result r = Decode(StreamWithCodeLenLengths(c.Symbol3, c.Symbol4));
    EXPECT_EQ(r.Status, c.Status) << c.Symbol3 << " " << c.Symbol4;
    EXPECT_EQ(r.Output, c.Status == 0 ? Bytes("abc") : Bytes("")) << c.Symbol3 << " " << c.Symbol4;
  }
}

// A stream cut inside its items still gives every literal whose code lies wholly in the bytes
// delivered: the symbol decoder's first top-up past the end goes on with bits that lie above the
// valid ones, and only the second abandons the run.
TEST(Unpack, TruncatedStreamKeepsEveryCompleteLiteral) {
  std::vector<std::uint8_t> lits(272, 0);
  lits['a'] = lits['b'] = lits['c'] = lits[271] = 2;
  std::vector<std::uint8_t> lens(254, 0);
  lens[0] = lens[1] = 1;
  const std::vector<std::uint32_t> codes = test::CanonicalCodes(lits);
  BitWriter w;
  w.Put(0, 1);
  test::PutSymbolTable(w, test::FullLengthCode(), 0, lits, test::TrailingUnused(lits));
  test::PutSymbolTable(w, test::FullLengthCode(), 0, lens, test::TrailingUnused(lens));
  const std::size_t itemsStart = w.BitCount();
  std::vector<std::size_t> literalEnds; // bit position after each literal's code
  const std::string text = "abcabbcacbabcbbbaccabcabcabcbbaccbabcbaaabc";
  for (char c : text) {
    w.PutCode(codes[static_cast<std::uint8_t>(c)], 2);
    literalEnds.push_back(w.BitCount());
  }
  w.PutCode(codes[271], 2);
  w.Put(0x3FFF, 14);
  w.Put(1, 1);
  const std::vector<std::uint8_t> stream = w.Bytes();
  for (std::size_t size = itemsStart / 8 + 1; size < stream.size(); ++size) {
    std::size_t complete = 0;
    while (complete < literalEnds.size() && literalEnds[complete] <= 8 * size)
      ++complete;
    for (const std::size_t chunk : {std::size_t{8192}, std::size_t{2}, std::size_t{3}}) {
      const Result r =
          Decode({stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size)}, chunk);
      EXPECT_EQ(r.Status, 2u) << "cut at " << size << " chunk " << chunk;
      ASSERT_GE(r.Output.size(), complete) << "cut at " << size << " chunk " << chunk;
      EXPECT_EQ(std::string(r.Output.begin(), r.Output.begin() + complete),
                text.substr(0, complete))
          << "cut at " << size << " chunk " << chunk;
    }
  }
}

// Every cut of a valid stream ends the run with 0 or 2; streams cut well before their end fail.
TEST(Unpack, TruncatedStreamsEnd) {
  std::mt19937 rng(11);
  const std::vector<std::vector<Item>> blocks = {RandomItems(rng, 3000, 32767),
                                                 RandomItems(rng, 2000, 32767)};
  const std::vector<std::uint8_t> stream = test::MakeStream(blocks);
  const std::vector<std::uint8_t> expected = test::ExpectedOutput(blocks);
  for (std::size_t size = 0; size < stream.size(); ++size) {
    const std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + size);
    for (const std::size_t chunk : {std::size_t{8192}, std::size_t{3}}) {
      const Result r = Decode(cut, chunk);
      if (size + 3 <= stream.size()) {
        EXPECT_EQ(r.Status, 2u) << "cut at " << size << " chunk " << chunk;
      }
      EXPECT_LE(r.Output.size(), expected.size() + 512) << "cut at " << size;
    }
  }
}

// Damaged and arbitrary input ends with 0 or 2, reads at most what it is given plus one empty
// read, and keeps to the write pattern (checked in Run). Run under the address sanitizer this
// also shows that no byte outside the decoder's buffers is touched.
TEST(Unpack, DamagedAndArbitraryInputEnds) {
  std::mt19937 rng(2024);
  const std::vector<Item> items = RandomItems(rng, 20000, 32767);
  const std::vector<std::uint8_t> stream = test::MakeStream({items});
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> damaged = stream;
    const int flips = 1 + round % 4;
    for (int i = 0; i < flips; ++i)
      damaged[Next(rng) % damaged.size()] ^= static_cast<std::uint8_t>(1u << (Next(rng) % 8));
    const std::size_t chunk = round % 2 == 0 ? 8192 : 2 + Next(rng) % 5;
    const Result r = Decode(damaged, chunk);
    EXPECT_LE(r.Reads, damaged.size() / 2 + 2) << "round " << round;
  }
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> noise(Next(rng) % 3000);
    for (std::uint8_t &byte : noise)
      byte = static_cast<std::uint8_t>(round % 3 == 0 ? 0xFF : Next(rng));
    const std::size_t chunk = round % 2 == 0 ? 8192 : 2 + Next(rng) % 5;
    const Result r = Decode(noise, chunk);
    EXPECT_LE(r.Reads, noise.size() / 2 + 2) << "round " << round;
  }
  // All-ones input keeps the code-length reader in its unary extension until the input ends.
  const Result ones = Decode(std::vector<std::uint8_t>(10000, 0xFF));
  EXPECT_EQ(ones.Status, 2u);
  const Result empty = Decode({});
  EXPECT_EQ(empty.Status, 2u);
  EXPECT_EQ(empty.Reads, 1u);
}

// The fast item loop keeps GetBits' and DecodeSymbol's state field by field, so it must agree
// with field-by-field decoding in everything a caller sees, also where the input is cut or
// damaged and the bits after the end mean nothing: status, output, read calls, RefillsLeft and the
// bits left unread.
TEST(Unpack, FastItemLoopAgreesWithFieldByFieldDecoding) {
  std::mt19937 rng(77);
  std::vector<std::vector<std::uint8_t>> inputs;
  // Mixed items with balanced codes, and 16-bit codes that walk the tree.
  std::vector<std::uint8_t> lits(272, 0), lens(254, 0);
  for (std::uint32_t i = 0; i < 16; ++i) {
    lits['a' + i] = static_cast<std::uint8_t>(i + 1);
    lens[i * 3] = static_cast<std::uint8_t>(i + 1);
  }
  lits[256] = 16;
  lens[48] = 16;
  std::vector<Item> skewedItems;
  for (int i = 0; i < 3000; ++i) {
    if (i > 0 && Next(rng) % 5 == 0)
      skewedItems.push_back(Match(1, 3 + 3 * (Next(rng) % 17)));
    else
      skewedItems.push_back(Lit(static_cast<std::uint8_t>('a' + Next(rng) % 16)));
  }
  lits[271] = 16;
  lits['p'] = 0; // 'a'..'o' take lengths 1..15, 256 and 271 take 16
  for (Item &item : skewedItems) {
    if (item.Length == 0 && item.Literal == 'p')
      item.Literal = 'o';
  }
  // Two blocks: the first ends with a 16-bit end symbol, and the second sends its code-length
  // code with lengths up to 16, a long stretch of fixed fields where the state of the fast loop
  // that ended at the marker is carried on field by field.
  std::vector<std::uint8_t> longLengthCode(19, 0);
  for (std::uint32_t symbol = 3; symbol < 19; ++symbol)
    longLengthCode[symbol] = static_cast<std::uint8_t>(symbol - 2);
  longLengthCode[0] = 16;
  BitWriter skewed;
  skewed.Put(0, 1);
  test::PutBlockWithCodes(skewed, skewedItems, test::FullLengthCode(), lits, lens, false);
  const std::size_t boundary = skewed.BitCount() / 8;
  test::PutBlockWithCodes(skewed, test::Literals("abcabc"), longLengthCode, lits, lens, true);
  for (std::size_t size = boundary - 20; size < boundary + 90; ++size)
    inputs.emplace_back(skewed.Bytes().begin(),
                        skewed.Bytes().begin() + static_cast<std::ptrdiff_t>(size));
  const std::vector<std::uint8_t> good[] = {
      test::MakeStream({RandomItems(rng, 30000, 32767), RandomItems(rng, 20000, 32767)}),
      skewed.Bytes()};
  for (const std::vector<std::uint8_t> &stream : good) {
    inputs.push_back(stream);
    for (std::size_t size = 0; size < stream.size(); size += 1 + size / 64)
      inputs.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
    for (std::size_t size = stream.size() - 40; size < stream.size(); ++size)
      inputs.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
    for (int round = 0; round < 150; ++round) {
      std::vector<std::uint8_t> damaged = stream;
      damaged[Next(rng) % damaged.size()] ^= static_cast<std::uint8_t>(1u << (Next(rng) % 8));
      inputs.push_back(damaged);
    }
  }
  for (int round = 0; round < 100; ++round) {
    std::vector<std::uint8_t> noise(Next(rng) % 5000);
    for (std::uint8_t &byte : noise)
      byte = static_cast<std::uint8_t>(Next(rng));
    inputs.push_back(noise);
  }
  // A match that reaches further back than the 256 zero bytes reads what the previous run left
  // in the window; a run of this stream before each compared run leaves the same bytes there.
  std::vector<Item> primerItems;
  for (int i = 0; i < 256; ++i)
    primerItems.push_back(Lit(static_cast<std::uint8_t>(i * 13)));
  for (int i = 0; i < 140; ++i)
    primerItems.push_back(Match(255, 256));
  const std::vector<std::uint8_t> primer = test::MakeStream({primerItems});
  // Deliveries that end inside the second block's tables, for the whole two-block stream.
  std::vector<std::size_t> boundaryChunks = {8192, 1000, 17};
  for (std::size_t k = 1; k < 90; k += 2)
    boundaryChunks.push_back(boundary + k);
  const std::vector<std::size_t> chunks = {8192, 1000, 17};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (const std::size_t chunk : inputs[i] == skewed.Bytes() ? boundaryChunks : chunks) {
      unpack_internal::UseFastItemLoop(Work, false);
      Decode(primer);
      const Result slow = Decode(inputs[i], chunk);
      const std::uint32_t slowRefills = unpack_internal::RefillsLeftAfterRun(Work);
      const std::int32_t slowUnread = Last.UnreadBits;
      unpack_internal::UseFastItemLoop(Work, true);
      Decode(primer);
      const Result fast = Decode(inputs[i], chunk);
      ASSERT_EQ(fast.Status, slow.Status) << "input " << i << " chunk " << chunk;
      ASSERT_EQ(fast.Output, slow.Output) << "input " << i << " chunk " << chunk;
      ASSERT_EQ(fast.Writes, slow.Writes) << "input " << i << " chunk " << chunk;
      ASSERT_EQ(fast.Reads, slow.Reads) << "input " << i << " chunk " << chunk;
      ASSERT_EQ(unpack_internal::RefillsLeftAfterRun(Work), slowRefills)
          << "input " << i << " chunk " << chunk;
      ASSERT_EQ(Last.UnreadBits, slowUnread) << "input " << i << " chunk " << chunk;
    }
  }
}

TEST(Unpack, ReaderClaimingMoreThanItWasAskedForStaysInTheBuffer) {
  R = Recorder{};
  R.Input = kExampleStream;
  R.ExtraClaimed = 100000;
  const std::uint32_t status = Unpack(Work, RecordRead, RecordWrite, &R).Status;
  EXPECT_TRUE(status == 0 || status == 2);
  EXPECT_EQ(R.Output, Bytes("abc"));
}

} // namespace
} // namespace kel
