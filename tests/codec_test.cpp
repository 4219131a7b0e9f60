// The encoder and kel_codec: streams made by EncodeStream decode with Unpack to their input and
// pass the strict audit of stream_audit.h; the writer's bit order and codes match the format;
// the command-line tool keeps its reader, writer, trace and usage contract.
#include "codec/encoder.h"
#include "codec/stream_writer.h"
#include "codec/unpack.h"
#include "codec_samples.h"
#include "stream_audit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "sandbox.h"

#include <fcntl.h>
#include <pty.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::MixedBytes;
using test::RandomBytes;
using test::RecordBytes;
using test::RunBytes;
using test::TextBytes;

// --- Decoding with Unpack -----------------------------------------------------------------------

struct DecodeRun {
  const Bytes *input = nullptr;
  std::size_t inputPos = 0;
  Bytes output;
};

std::uint32_t ReadFromRun(void *context, std::uint8_t *buffer, std::uint32_t count) {
  DecodeRun &Run = *static_cast<DecodeRun *>(context);
  const std::size_t n = std::min<std::size_t>(count, Run.input->size() - Run.inputPos);
  if (n != 0)
    std::memcpy(buffer, Run.input->data() + Run.inputPos, n);
  Run.inputPos += n;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t WriteToRun(void *context, const std::uint8_t *buffer, std::uint32_t count) {
  DecodeRun &Run = *static_cast<DecodeRun *>(context);
  Run.output.insert(Run.output.end(), buffer, buffer + count);
  return 0;
}

std::uint32_t DecodeWithUnpack(const Bytes &stream, Bytes &output) {
  DecodeRun run{&stream, 0, {}};
  const auto work = std::make_unique<UnpackWorkArea>();
  const std::uint32_t status = Unpack(*work, ReadFromRun, WriteToRun, &run).Status;
  output = std::move(run.output);
  return status;
}

// --- Round trips --------------------------------------------------------------------------------

struct InputCase {
  const char *kind;
  Bytes (*make)(std::size_t, std::uint32_t);
};
const InputCase kKinds[] = {{"random", RandomBytes},
                            {"text", TextBytes},
                            {"runs", RunBytes},
                            {"records", RecordBytes},
                            {"mixed", MixedBytes}};

// Encodes, decodes with Unpack and audits; returns the audit for further checks.
test::StreamAudit ExpectRoundTrip(const Bytes &input, const std::string &label) {
  const Bytes stream = EncodeStream(input);
  Bytes output;
  EXPECT_EQ(DecodeWithUnpack(stream, output), kUnpackOk) << label;
  EXPECT_TRUE(output == input) << label << ": Unpack gives " << output.size() << " bytes";

  // The audit also finds a stream that needs bits past its end or has bytes after its last bit.
  const test::StreamAudit audit = test::AuditStream(stream);
  EXPECT_EQ(audit.fault, "") << label;
  EXPECT_TRUE(audit.output == input) << label;
  return audit;
}

// The audit that the round trips rely on does catch the faults it looks for.
TEST(StreamAudit, FindsStreamsThatAreNotWellFormed) {
  const Bytes good = EncodeStream(TextBytes(5000, 2));
  ASSERT_EQ(test::AuditStream(good).fault, "");
  Bytes padded = good;
  padded.push_back(0);
  Bytes cut(good.begin(), good.end() - 1);
  Bytes noCodeLenCode = good;
  noCodeLenCode[0] |= 0x3E;
  // "a" coded as a match of distance 257 at the start, 1 byte beyond the leading zeros.
  encoder::BitWriter reach;
  reach.Put(0, 1);
  encoder::Histogram histogram;
  const encoder::Item farMatch{3, 257};
  encoder::CountItems({&farMatch, 1}, histogram);
  encoder::WriteBlock(reach, {&farMatch, 1},
                      encoder::MakeBlockCodes(histogram, encoder::CodeLengths::Huffman), true);
  const struct {
    const char *name;
    Bytes stream;
    const char *fault;
  } kCases[] = {
      {"a byte after the last bit", padded, "bytes after the one that holds the last bit"},
      {"the last byte missing", cut, "the stream ends before its last bit"},
      {"code-length count 31", noCodeLenCode,
       "literal/distance table: a code-length count of 19 or more"},
      {"a match before the leading zeros", reach.Finish(),
       "a match reaching more than 256 bytes before the output"},
  };
  for (const auto &c : kCases)
    EXPECT_EQ(test::AuditStream(c.stream).fault, c.fault) << c.name;
}

TEST(Encoder, RoundTripsEveryKindOfInputAtTheWindowBoundarySizes) {
  // 33023/33024 and 65536/65792 are where the decoder's window hand-overs fall.
  const std::size_t kSizes[] = {0, 1, 2, 3, 255, 256, 257, 33023, 33024, 65536, 65792};
  for (const InputCase &kind : kKinds)
    for (std::size_t size : kSizes)
      ExpectRoundTrip(kind.make(size, static_cast<std::uint32_t>(size)),
                      std::string(kind.kind) + " " + std::to_string(size));
}

TEST(Encoder, RoundTripsSeveralMegabytesAcrossSegmentsAndBlocks) {
  const Bytes input = MixedBytes(3 * 1024 * 1024 + 12345, 7);
  EXPECT_GT(ExpectRoundTrip(input, "mixed 3 MB").blocks, 4);
}

TEST(Encoder, EveryOptionSettingGivesAWellFormedStream) {
  struct Case {
    const char *name;
    EncoderOptions options;
  };
  // A nice length of 3 covers almost every position with the rest of an earlier match.
  const Case kCases[] = {
      {"one candidate, nice length 3, no parse passes, one block", {1, 3, 0, false}},
      {"8 candidates, nice length 16, one pass", {8, 16, 1, true}},
      {"out-of-range settings are clamped", {0, 1000, -1, true}},
      {"deep search, many passes", {4096, 256, 6, true}},
  };
  const Bytes input = MixedBytes(400000, 11);
  for (const Case &c : kCases) {
    const Bytes stream = EncodeStream(input, c.options);
    const test::StreamAudit audit = test::AuditStream(stream);
    EXPECT_EQ(audit.fault, "") << c.name;
    EXPECT_TRUE(audit.output == input) << c.name;
  }
}

TEST(Encoder, EmptyInputIsOneBlockWithOnlyTheEndMarker) {
  const Bytes stream = EncodeStream({});
  const test::StreamAudit audit = test::AuditStream(stream);
  EXPECT_EQ(audit.fault, "");
  EXPECT_EQ(audit.blocks, 1);
  EXPECT_TRUE(audit.output.empty());
  Bytes output;
  EXPECT_EQ(DecodeWithUnpack(stream, output), kUnpackOk);
  EXPECT_TRUE(output.empty());
}

TEST(Encoder, FindsMatchesAtTheLongestDistanceAndInTheLeadingZeros) {
  // A random block of 32767 bytes, repeated: only distance 32767 finds the repeats.
  const Bytes block = RandomBytes(32767, 1);
  Bytes input;
  for (int i = 0; i < 3; ++i)
    input.insert(input.end(), block.begin(), block.end());
  const Bytes stream = EncodeStream(input);
  test::StreamAudit audit = test::AuditStream(stream);
  EXPECT_EQ(audit.fault, "");
  EXPECT_TRUE(audit.output == input);
  EXPECT_EQ(audit.longestDistance, 32767);
  EXPECT_LT(stream.size(), block.size() + 2000);

  // Zero bytes at the very start come from the 256 zeros the decoder puts before the output.
  const Bytes zeros(1000, 0);
  audit = test::AuditStream(EncodeStream(zeros));
  EXPECT_EQ(audit.fault, "");
  EXPECT_TRUE(audit.output == zeros);
  EXPECT_LT(audit.deepestReach, 0);
  EXPECT_GE(audit.deepestReach, -256);
}

TEST(Encoder, EndsBlocksWhereTheStatisticsChange) {
  Bytes input = TextBytes(300000, 1);
  const Bytes noise = RandomBytes(300000, 2);
  const Bytes records = RecordBytes(300000, 3);
  input.insert(input.end(), noise.begin(), noise.end());
  input.insert(input.end(), records.begin(), records.end());

  EncoderOptions oneBlock;
  oneBlock.splitBlocks = false;
  const Bytes unsplit = EncodeStream(input, oneBlock);
  const Bytes split = EncodeStream(input);
  EXPECT_EQ(test::AuditStream(unsplit).blocks, 1);
  const test::StreamAudit audit = test::AuditStream(split);
  EXPECT_EQ(audit.fault, "");
  EXPECT_TRUE(audit.output == input);
  EXPECT_GE(audit.blocks, 3);
  EXPECT_LT(split.size(), unsplit.size());
}

TEST(Encoder, StreamEncoderMakesTheSameStreamWhateverTheParts) {
  // Segments are 1 MiB, and one is coded once the 256 bytes after it have arrived; the sizes put
  // the input's end at, just after and well after a segment's end. Quick settings keep it short.
  constexpr std::size_t kSegment = std::size_t{1} << 20;
  const EncoderOptions options{4, 32, 1, true};
  for (const std::size_t size : {kSegment, kSegment + 256, 2 * kSegment + 300}) {
    const Bytes input = MixedBytes(size, 5);
    const Bytes whole = EncodeStream(input, options);
    for (const std::size_t part :
         {std::size_t{1}, std::size_t{4093}, std::size_t{65536}, kSegment + 256}) {
      StreamEncoder encoder(options);
      Bytes stream;
      for (std::size_t at = 0; at < input.size(); at += part) {
        const Bytes bytes = encoder.Add(std::span(input).subspan(at, std::min(part, size - at)));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
      }
      const Bytes rest = encoder.Finish();
      stream.insert(stream.end(), rest.begin(), rest.end());
      const std::string label = std::to_string(size) + " in parts of " + std::to_string(part);
      EXPECT_TRUE(stream == whole) << label;
      // Bytes come out as segments are coded, not all at the end.
      if (size > kSegment + 256) {
        EXPECT_LT(rest.size(), whole.size()) << label;
      }
    }
  }
}

// Runs the tasks on threads of their own, as kel_codec does.
void RunOnThreads(std::size_t count, const std::function<void(std::size_t)> &task) {
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i)
    threads.emplace_back(task, i);
  for (std::thread &thread : threads)
    thread.join();
}

TEST(Encoder, EveryLevelAndThreadCountRoundTrips) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  struct Case {
    const char *name;
    Bytes input;
    bool slow; // left out at level 9 and with more than one thread
  };
  const Case kCases[] = {
      {"empty", {}, false},
      {"one byte", {'x'}, false},
      {"256 equal bytes", Bytes(256, 'e'), false},
      {"1 MiB of one byte", Bytes(kMiB, 0xA5), false},
      {"random", RandomBytes(200000, 9), false},
      {"text, 1 MiB", TextBytes(kMiB, 4), false},
      {"records, 1 MiB", RecordBytes(kMiB, 5), false},
      // Three segments, the last a short one: two or three coded side by side.
      {"mixed, 2 MiB and 1000 bytes", MixedBytes(2 * kMiB + 1000, 6), true},
  };
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    for (const Case &c : kCases) {
      if (c.slow && level == kMaxLevel)
        continue;
      EncoderOptions options = LevelOptions(level);
      const Bytes stream = EncodeStream(c.input, options);
      const std::string label = std::string(c.name) + ", level " + std::to_string(level);
      const test::StreamAudit audit = test::AuditStream(stream);
      EXPECT_EQ(audit.fault, "") << label;
      EXPECT_TRUE(audit.output == c.input) << label;
      Bytes output;
      EXPECT_EQ(DecodeWithUnpack(stream, output), kUnpackOk) << label;
      EXPECT_TRUE(output == c.input) << label;
      if (!c.slow)
        continue;
      // Segments coded side by side give the very same stream.
      options.runTasks = RunOnThreads;
      for (const int threads : {2, 3}) {
        options.threads = threads;
        EXPECT_TRUE(EncodeStream(c.input, options) == stream)
            << label << ", " << threads << " threads";
      }
    }
  }
}

TEST(Encoder, HigherLevelsGiveSmallerStreams) {
  const Bytes input = MixedBytes(600000, 8);
  std::size_t sizes[kMaxLevel + 1] = {};
  for (const int level : {1, 4, 6, 9})
    sizes[level] = EncodeStream(input, LevelOptions(level)).size();
  EXPECT_LT(sizes[4], sizes[1]);
  EXPECT_LT(sizes[6], sizes[4]);
  EXPECT_LT(sizes[9], sizes[6]);
  // Level 9 is the encoder's defaults, which make the packed message image.
  EXPECT_TRUE(EncodeStream(input, LevelOptions(9)) == EncodeStream(input));
}

TEST(Encoder, MakesTheSameStreamOnEveryBuild) {
  // When the encoder's choices change on purpose, put the values this test prints in the table
  // of codec_samples.h. The Windows builds check the same table under Wine.
  const Bytes input = test::EveryBuildInput();
  std::ostringstream made;
  for (int level = kMinLevel; level <= kMaxLevel; ++level) {
    const Bytes stream = EncodeStream(input, LevelOptions(level));
    const std::uint64_t fingerprint = test::Fingerprint(stream);
    made << "{" << stream.size() << ", 0x" << std::hex << std::uppercase << fingerprint << std::dec
         << "}, // level " << level << "\n";
    EXPECT_EQ(stream.size(), test::kEveryBuildStreams[level - kMinLevel].size) << "level " << level;
    EXPECT_EQ(fingerprint, test::kEveryBuildStreams[level - kMinLevel].fingerprint)
        << "level " << level;
  }
  if (HasFailure())
    ADD_FAILURE() << "this build made:\n" << made.str();
}

// --- The writer's pieces ------------------------------------------------------------------------

TEST(StreamWriter, SpellsTheFormatsExampleStreamBitForBit) {
  using namespace encoder;
  BitWriter out;
  out.Put(0, 1);
  // LitDistTable: code-length code with symbols 2 and 4 of length 1.
  std::array<std::uint8_t, kCodeLenSymbols> codeLen{0, 0, 1, 0, 1};
  std::array<std::uint16_t, kCodeLenSymbols> codeLenCodes{};
  AssignCodes(codeLen, codeLenCodes);
  EXPECT_EQ(codeLenCodes[4], 0);
  EXPECT_EQ(codeLenCodes[2], 1);
  out.Put(14, 5);
  for (int s = 0; s < 5; ++s)
    out.Put(codeLen[s], 3);
  out.Put(0, 9);
  out.Put(codeLenCodes[2], 1), out.Put(77, 9);
  for (int i = 0; i < 3; ++i)
    out.Put(codeLenCodes[4], 1);
  out.Put(codeLenCodes[2], 1), out.Put(151, 9);
  out.Put(codeLenCodes[4], 1);
  // MatchLenTable: code-length code with symbols 0 and 3; lengths 1, 1 for symbols 0 and 1.
  codeLen = {1, 0, 0, 1};
  AssignCodes(codeLen, codeLenCodes);
  out.Put(15, 5);
  for (int s = 0; s < 4; ++s)
    out.Put(codeLen[s], 3);
  out.Put(251, 9);
  out.Put(codeLenCodes[3], 1), out.Put(codeLenCodes[3], 1), out.Put(codeLenCodes[0], 1);
  // "abc" and the end-of-block marker.
  std::array<std::uint8_t, kLitDistSymbols> lengths{};
  lengths[97] = lengths[98] = lengths[99] = lengths[271] = 2;
  std::array<std::uint16_t, kLitDistSymbols> codes{};
  AssignCodes(lengths, codes);
  for (int s : {97, 98, 99, 271})
    out.Put(codes[s], 2);
  out.Put(kEndOfBlockExtra, 14);
  out.Put(1, 1);
  const Bytes expected{0x1C, 0x10, 0x04, 0xC0, 0x26, 0x78, 0xC9,
                       0x0B, 0x90, 0x7D, 0x3C, 0xF9, 0xFF, 0x03};
  EXPECT_EQ(out.Finish(), expected);
}

TEST(StreamWriter, BuildsCompleteLengthLimitedCodesWithAtLeastTwoSymbols) {
  struct Case {
    const char *name;
    std::vector<std::uint32_t> frequencies;
    int limit;
  };
  std::vector<std::uint32_t> fibonacci{1, 1};
  while (fibonacci.size() < 30)
    fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
  std::vector<std::uint32_t> one(272, 0);
  one[271] = 5;
  std::vector<std::uint32_t> flat(272, 9);
  std::vector<std::uint32_t> skewed(254, 1);
  skewed[0] = 1u << 30;
  const Case cases[] = {
      {"Fibonacci frequencies, limit 16", fibonacci, 16},
      {"Fibonacci frequencies, limit 7", {fibonacci.begin(), fibonacci.begin() + 19}, 7},
      {"one used symbol", one, 16},
      {"no used symbol", std::vector<std::uint32_t>(254, 0), 16},
      {"all 272 equally frequent", flat, 16},
      {"one symbol far above the rest", skewed, 16},
  };
  for (const Case &c : cases) {
    std::vector<std::uint8_t> lengths(c.frequencies.size());
    encoder::BuildCodeLengths(c.frequencies, c.limit, lengths);
    std::uint64_t space = 0;
    int coded = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.limit) << c.name;
      if (c.frequencies[s] != 0) {
        EXPECT_NE(lengths[s], 0) << c.name << ", symbol " << s;
      }
      if (lengths[s] != 0) {
        ++coded;
        space += std::uint64_t{1} << (32 - lengths[s]);
      }
    }
    EXPECT_GE(coded, 2) << c.name;
    EXPECT_EQ(space, std::uint64_t{1} << 32) << c.name;
  }
}

// A block's codes are chosen among several for the fewest bits with the tables: whatever they are,
// they must be complete codes the decoder takes, BlockBits must be the size WriteBlock writes, and
// the choice never costs more than Huffman's own code lengths.
TEST(StreamWriter, ChoosesBlockCodesThatDecodeAndCostWhatBlockBitsSays) {
  using encoder::CodeLengths;
  using encoder::Item;
  std::mt19937 random(7);
  auto literals = [&](int count, int alphabet, double skewness) {
    std::vector<Item> items;
    std::geometric_distribution<int> skew(skewness);
    for (int i = 0; i < count; ++i)
      items.push_back({1, static_cast<std::uint16_t>(std::min(skew(random), alphabet - 1))});
    return items;
  };
  // Matches within the decoder's 256 leading zeros, so any of them decodes anywhere.
  auto matches = [&](int count, int longest, double skewness) {
    std::vector<Item> items;
    std::geometric_distribution<int> skew(skewness);
    for (int i = 0; i < count; ++i)
      items.push_back({static_cast<std::uint16_t>(3 + std::min(skew(random), longest - 3)),
                       static_cast<std::uint16_t>(1 + random() % 256)});
    return items;
  };
  auto joined = [](std::vector<Item> a, const std::vector<Item> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<Item> everyByteOnce;
  for (int b = 0; b < 256; ++b)
    everyByteOnce.push_back({1, static_cast<std::uint16_t>(b)});
  std::vector<Item> everyLengthOnce;
  for (int length = 3; length <= 256; ++length)
    everyLengthOnce.push_back({static_cast<std::uint16_t>(length), 1});
  const struct {
    const char *name;
    std::vector<Item> items;
    bool cheaperThanHuffman; // made so that it is
  } kCases[] = {
      {"one literal", {{1, 'a'}}, false},
      {"every byte once", everyByteOnce, false},
      {"skewed literals and matches", joined(literals(3000, 256, 0.05), matches(1000, 256, 0.2)),
       false},
      {"skewed literals, every byte and length once besides",
       joined(joined(literals(3000, 256, 0.05), everyByteOnce),
              joined(matches(1000, 40, 0.2), everyLengthOnce)),
       false},
      // A short block whose symbols spread thin: Huffman gives many of them codes of a length
      // few others have, and those are dear to describe.
      {"1,000 literals and 330 matches spread thin",
       joined(literals(1000, 256, 0.02), matches(330, 256, 0.02)), true},
  };
  for (const auto &c : kCases) {
    encoder::Histogram histogram;
    encoder::CountItems(c.items, histogram);
    const std::uint64_t smallest = encoder::BlockBits(histogram, CodeLengths::Smallest);
    const std::uint64_t huffman = encoder::BlockBits(histogram, CodeLengths::Huffman);
    if (c.cheaperThanHuffman) {
      EXPECT_LT(smallest, huffman) << c.name;
    } else {
      EXPECT_LE(smallest, huffman) << c.name;
    }
    for (const CodeLengths choice : {CodeLengths::Smallest, CodeLengths::Huffman}) {
      encoder::BitWriter out;
      out.Put(0, 1);
      encoder::WriteBlock(out, c.items, encoder::MakeBlockCodes(histogram, choice), true);
      EXPECT_EQ(out.BitCount(), 1 + encoder::BlockBits(histogram, choice)) << c.name;
      EXPECT_EQ(test::AuditStream(out.Finish()).fault, "") << c.name;
    }
  }
}

// --- kel_codec ----------------------------------------------------------------------------------

#ifndef _WIN32

struct ToolRun {
  int exitCode = -1;
  Bytes out;
  std::string err;
};

Bytes ReadFile(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), {});
}

// Runs kel_codec with `arguments` (separated by blanks) and `input` on standard input, in
// `directory` when one is given; standard output goes to `outputPath`, or to a file that the
// result returns.
// What kel_codec encode writes without a level.
Bytes CodecStream(const Bytes &input) {
  return EncodeStream(input, LevelOptions(kDefaultLevel));
}

ToolRun RunCodec(const std::string &arguments, const Bytes &input,
                 const std::string &outputPath = "", const std::string &directory = "") {
  const test::Sandbox box("kel_codec_test");
  std::ofstream(box.Capture() / "in", std::ios::binary)
      .write(reinterpret_cast<const char *>(input.data()),
             static_cast<std::streamsize>(input.size()));
  test::ChildSetup setup;
  setup.directory = directory.empty() ? box.Work() : std::filesystem::path(directory);
  setup.stdinPath = box.Capture() / "in";
  setup.stdoutPath = outputPath.empty() ? box.Capture() / "out" : std::filesystem::path(outputPath);
  setup.stderrPath = box.Capture() / "err";
  std::vector<std::string> command = {KEL_CODEC_PATH};
  for (const std::string &word : test::Words(arguments))
    command.push_back(word);
  ToolRun run;
  run.exitCode = test::WaitChild(test::StartChild(command, setup));
  run.out = ReadFile(box.Capture() / "out");
  const Bytes err = ReadFile(setup.stderrPath);
  run.err.assign(err.begin(), err.end());
  return run;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

TEST(KelCodec, EncodesAndDecodesThroughTheStandardStreams) {
  const Bytes input = MixedBytes(150000, 3);
  const ToolRun encoded = RunCodec("encode", input);
  EXPECT_EQ(encoded.exitCode, 0);
  EXPECT_EQ(encoded.err, "");
  EXPECT_TRUE(encoded.out == CodecStream(input));
  const ToolRun decoded = RunCodec("decode", encoded.out);
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  EXPECT_TRUE(decoded.out == input);
}

TEST(KelCodec, TracesEveryCallbackWithTheChunkedReader) {
  const Bytes input = RandomBytes(70000, 5); // incompressible: a stream of about 70 KB
  const Bytes stream = EncodeStream(input);
  struct Case {
    const char *options;
    std::size_t chunk;
  };
  for (const Case c : {Case{"--trace", 8192}, Case{"--chunk 2 --trace", 2},
                       Case{"--trace --chunk 3000", 3000}, Case{"--chunk 100000 --trace", 8192}}) {
    const ToolRun run = RunCodec(std::string("decode ") + c.options, stream);
    EXPECT_EQ(run.exitCode, 0) << c.options;
    EXPECT_TRUE(run.out == input) << c.options;
    // Reads deliver min(8192, chunk, left) until the stream is used up, then at most one 0;
    // writes hand over 32768 bytes each and the rest at the end, after the last read.
    std::size_t delivered = 0;
    std::size_t written = 0;
    std::vector<std::size_t> writes;
    int emptyReads = 0;
    for (const std::string &line : Lines(run.err)) {
      if (line.starts_with("read ")) {
        const std::size_t n = std::stoul(line.substr(5));
        EXPECT_EQ(n, std::min(c.chunk, stream.size() - delivered)) << c.options;
        EXPECT_EQ(emptyReads, 0) << c.options << ": read after an empty one";
        emptyReads += n == 0;
        delivered += n;
      } else {
        ASSERT_TRUE(line.starts_with("write ")) << c.options << ": " << line;
        writes.push_back(std::stoul(line.substr(6)));
        written += writes.back();
      }
    }
    EXPECT_EQ(delivered, stream.size()) << c.options;
    EXPECT_EQ(written, input.size()) << c.options;
    EXPECT_EQ(writes, (std::vector<std::size_t>{32768, 32768, 70000 - 65536})) << c.options;
  }
}

TEST(KelCodec, StopAtAnswersOneOnTheKthWriteAfterWritingIt) {
  const Bytes input = TextBytes(100000, 9); // writes of 32768, 32768, 32768, 1696
  const Bytes stream = EncodeStream(input);
  for (int k : {1, 2, 3, 4, 5}) {
    const ToolRun run = RunCodec("decode --trace --stop-at " + std::to_string(k), stream);
    EXPECT_EQ(run.exitCode, 0) << k;
    const std::size_t expected = std::min<std::size_t>(std::size_t(k) * 32768, input.size());
    EXPECT_TRUE(run.out == Bytes(input.begin(), input.begin() + expected)) << k;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.starts_with("write "); }),
              std::min(k, 4))
        << k;
    EXPECT_TRUE(lines.back().starts_with("write ")) << k << ": nothing follows the stop";
  }
}

// Every failure of a stream is one line naming the input, and exit status 2; bytes after a whole
// stream are a warning. What was decoded before a failure has been written out (streaming).
TEST(KelCodec, ReportsEachStreamFailureWithOneMessage) {
  test::Sandbox box("kel_codec_test");
  const Bytes input = TextBytes(50000, 4);
  const Bytes stream = EncodeStream(input);
  const auto cutTo = [&](std::size_t size) {
    return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
  };
  const auto followedBy = [](Bytes bytes, std::size_t count) {
    bytes.resize(bytes.size() + count, 'x');
    return bytes;
  };
  Bytes damaged = stream;
  damaged[0] |= 0x3E; // code-length count 31: the first table is rejected
  const Bytes nothing;
  struct Case {
    const char *name;
    Bytes bytes;
    int exitCode;
    const char *message;
    const Bytes &output; // all of it; with exit status 2, `nothing` or part of `input`
  };
  const Case kCases[] = {
      {"empty input", {}, 2, "truncated stream", nothing},
      {"the first byte alone", cutTo(1), 2, "truncated stream", nothing},
      {"half the stream", cutTo(stream.size() / 2), 2, "truncated stream", input},
      {"the last byte missing", cutTo(stream.size() - 1), 2, "truncated stream", input},
      {"the first table rejected", damaged, 2, "damaged stream", nothing},
      {"a byte after the stream", followedBy(stream, 1), 0, "trailing bytes after the stream",
       input},
      {"9000 bytes after the stream", followedBy(stream, 9000), 0,
       "trailing bytes after the stream", input},
      {"a byte after an empty stream", followedBy(EncodeStream({}), 1), 0,
       "trailing bytes after the stream", nothing},
  };
  const std::string file = (box.Work() / "in.kel").string();
  for (const Case &c : kCases) {
    test::WriteFile(file, std::string(c.bytes.begin(), c.bytes.end()));
    for (const char *chunk : {"", " --chunk 3"}) {
      for (const bool named : {false, true}) {
        const std::string label = std::string(c.name) + chunk + (named ? ", named" : "");
        const ToolRun run = named ? RunCodec("decode " + file + chunk, {})
                                  : RunCodec("decode" + std::string(chunk), c.bytes);
        EXPECT_EQ(run.exitCode, c.exitCode) << label;
        EXPECT_EQ(run.err,
                  "kel_codec: " + (named ? file : "standard input") + ": " + c.message + "\n")
            << label;
        if (c.exitCode == 0) {
          EXPECT_TRUE(run.out == c.output) << label;
        } else if (c.output.empty()) {
          EXPECT_TRUE(run.out.empty()) << label;
        } else {
          // The output may end in bytes decoded from the meaningless bits past the end.
          ASSERT_GE(run.out.size(), 1000u) << label;
          EXPECT_TRUE(std::equal(input.begin(), input.begin() + 1000, run.out.begin())) << label;
        }
      }
    }
  }
}

TEST(KelCodec, TakesAnEmptyStandardInput) {
  // Decoding nothing is a stream that ends before its first bit: one read that delivers nothing,
  // no write, status 2, and the one message that says so. (The reader once passed the empty
  // input's null pointer to memcpy.)
  ToolRun run = RunCodec("decode --trace", {});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(run.err, "read 0\nkel_codec: standard input: truncated stream\n");
  // Encoding nothing gives the stream of one block with only the end marker.
  run = RunCodec("encode", {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out == CodecStream({}));
  EXPECT_EQ(run.err, "");
}

TEST(KelCodec, ReportsAStandardOutputThatCannotBeWritten) {
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  const Bytes input = TextBytes(100000, 6);
  for (const auto &[arguments, stdinBytes] :
       {std::pair{"encode", input}, std::pair{"decode", EncodeStream(input)},
        std::pair{"--help", Bytes{}}, std::pair{"--version", Bytes{}}}) {
    const ToolRun run = RunCodec(arguments, stdinBytes, "/dev/full");
    EXPECT_EQ(run.exitCode, 74) << arguments;
    EXPECT_EQ(Lines(run.err).size(), 1u) << arguments;
  }
}

TEST(KelCodec, RoundTripsFilesOfEveryKindAndSize) {
  test::Sandbox box("kel_codec_test");
  struct Case {
    const char *name;
    Bytes input;
  };
  const Case kCases[] = {
      {"empty", {}},
      {"one byte", {'a'}},
      {"text of 33024 bytes", TextBytes(33024, 1)},
      {"random bytes", RandomBytes(70000, 2)},
      // Two segments of the encoder: the stream is coded piece by piece.
      {"mixed, 1 MiB and 300 bytes", MixedBytes((std::size_t{1} << 20) + 300, 3)},
  };
  const std::string dir = box.Work().string() + "/";
  for (const Case &c : kCases) {
    test::WriteFile(dir + "in", std::string(c.input.begin(), c.input.end()));
    ToolRun run = RunCodec("encode " + dir + "in -o " + dir + "in.kel", {});
    EXPECT_EQ(run.exitCode, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_TRUE(run.out.empty()) << c.name;
    EXPECT_TRUE(ReadFile(dir + "in.kel") == CodecStream(c.input)) << c.name;
    run = RunCodec("decode " + dir + "in.kel -o " + dir + "back", {});
    EXPECT_EQ(run.exitCode, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_TRUE(ReadFile(dir + "back") == c.input) << c.name;
  }
}

TEST(KelCodec, EncodesAtEveryLevelOnAnyNumberOfThreads) {
  // Three segments: the threads code them side by side, and the stream is the library's.
  const Bytes input = MixedBytes((std::size_t{2} << 20) + 5000, 12);
  const Bytes small = TextBytes(50000, 13);
  struct Case {
    const char *arguments;
    const Bytes *input;
    int level;
  };
  const Case kCases[] = {
      {"encode -1", &input, 1},      {"encode -4 -T 1", &input, 4}, {"encode -T3 -6", &input, 6},
      {"encode -T 0 -8", &input, 8}, {"encode -2 -5", &input, 5},   {"encode -9", &small, 9},
      {"encode -T 2 -9", &small, 9},
  };
  for (const Case &c : kCases) {
    const ToolRun run = RunCodec(c.arguments, *c.input);
    EXPECT_EQ(run.exitCode, 0) << c.arguments;
    EXPECT_EQ(run.err, "") << c.arguments;
    EXPECT_TRUE(run.out == EncodeStream(*c.input, LevelOptions(c.level))) << c.arguments;
  }
}

// FILE and OUT: "-" or nothing for the standard streams; OUT appears, or replaces an earlier
// file, only when the run succeeds; a device is written to, never replaced.
TEST(KelCodec, ReadsFilesAndWritesOutOnlyWhenTheRunSucceeds) {
  test::Sandbox box("kel_codec_test");
  const std::string dir = box.Work().string();
  const Bytes input = MixedBytes(40000, 8);
  const Bytes stream = CodecStream(input);
  Bytes damaged = stream;
  damaged[0] |= 0x3E;
  box.Put("data", std::string(input.begin(), input.end()));
  box.Put("-data.kel", std::string(stream.begin(), stream.end()));
  box.Put("damaged.kel", std::string(damaged.begin(), damaged.end()));
  box.Put("old", "an earlier file");

  struct Case {
    std::string arguments; // run in the sandbox's work directory
    Bytes stdinBytes;
    int exitCode;
    std::string err;
    Bytes out;
  };
  const Case kCases[] = {
      {"encode data", {}, 0, "", stream},
      {"encode - -o -", input, 0, "", stream},
      {"decode -- -data.kel", {}, 0, "", input},
      {"decode - -o new", stream, 0, "", {}},
      {"decode -o old -- -data.kel", {}, 0, "", {}},
      {"decode damaged.kel -o new2", {}, 2, "kel_codec: damaged.kel: damaged stream\n", {}},
      {"decode damaged.kel -o old", {}, 2, "kel_codec: damaged.kel: damaged stream\n", {}},
      {"encode missing -o new3",
       {},
       1,
       "kel_codec: missing: cannot open: No such file or directory\n",
       {}},
      {"encode -o no/dir/out",
       input,
       74,
       "kel_codec: no/dir/out: cannot create a file in no/dir: No such file or directory\n",
       {}},
      {"decode -o /dev/null -- -data.kel", {}, 0, "", {}},
      {"decode -- -o", {}, 1, "kel_codec: -o: cannot open: No such file or directory\n", {}},
  };
  for (const Case &c : kCases) {
    const ToolRun run = RunCodec(c.arguments, c.stdinBytes, "", dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
    EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_TRUE(run.out == c.out) << c.arguments;
  }
  // Two runs with -o succeeded: "new" is made, "old" replaced; the failed run after them left
  // "old" as it was, and no run left anything else behind.
  EXPECT_TRUE(ReadFile(box.Work() / "new") == input);
  EXPECT_TRUE(ReadFile(box.Work() / "old") == input);
  EXPECT_EQ(box.Tree(), (std::set<std::string>{"data", "-data.kel", "damaged.kel", "old", "new"}));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  if (std::filesystem::exists("/dev/full")) {
    const ToolRun run = RunCodec("decode -o /dev/full -- -data.kel", {}, "", dir);
    EXPECT_EQ(run.exitCode, 74);
    EXPECT_EQ(run.err, "kel_codec: /dev/full: cannot write: No space left on device\n");
  }
}

// Runs kel_codec with a pseudo-terminal as standard error and as standard input, standard output
// or both; the other stream, if any, is `file`. Gives what the terminal showed and the exit status.
std::pair<std::string, int> RunOnATerminal(const std::string &arguments, int redirected,
                                           const std::string &file) {
  int terminal = -1;
  test::ChildSetup setup;
  setup.directory = std::filesystem::temp_directory_path();
  setup.terminal = &terminal;
  setup.alarmSeconds = 60; // a run that waits for the terminal fails its test instead of hanging
  if (redirected == STDIN_FILENO)
    setup.terminalStdin = file;
  if (redirected == STDOUT_FILENO)
    setup.terminalStdout = file;
  std::vector<std::string> command = {KEL_CODEC_PATH};
  for (const std::string &word : test::Words(arguments))
    command.push_back(word);
  const pid_t child = test::StartChild(command, setup);
  std::string shown = test::ReadTerminal(terminal);
  close(terminal);
  return {shown, test::WaitChild(child)};
}

TEST(KelCodec, RefusesToReadOrWriteATerminal) {
  test::Sandbox box("kel_codec_test");
  const std::string dir = box.Work().string() + "/";
  const Bytes text = TextBytes(1000, 1);
  const Bytes stream = EncodeStream(text);
  box.Put("in.kel", std::string(stream.begin(), stream.end()));
  const std::string in = dir + "in.kel";
  const std::string kInput =
      "kel_codec: standard input: is a terminal; name a FILE or redirect standard input\r\n";
  const std::string kOutput =
      "kel_codec: standard output: is a terminal; use -o OUT or redirect standard output\r\n";
  struct Case {
    std::string arguments;
    int redirected; // the stream that is not the terminal, -1 for none
    std::string file;
    std::string shown;
    int exitCode;
  };
  const Case kCases[] = {
      {"decode", STDOUT_FILENO, dir + "out", kInput, 1},
      {"encode -", STDOUT_FILENO, dir + "out", kInput, 1},
      {"decode", STDIN_FILENO, in, kOutput, 1},
      {"encode -o -", STDIN_FILENO, in, kOutput, 1},
      {"decode " + in, -1, "", kOutput, 1},
      // A terminal by name, which the program finds once it has opened it.
      {"decode " + in + " -o /dev/tty", -1, "",
       "kel_codec: /dev/tty: is a terminal; a stream is not written to one\r\n", 1},
      {"encode /dev/tty -o " + dir + "out", -1, "",
       "kel_codec: /dev/tty: is a terminal; a stream is not read from one\r\n", 1},
      // Named files need neither stream.
      {"decode " + in + " -o " + dir + "back", -1, "", "", 0},
  };
  for (const Case &c : kCases) {
    const auto [shown, exitCode] = RunOnATerminal(c.arguments, c.redirected, c.file);
    EXPECT_EQ(shown, c.shown) << c.arguments;
    EXPECT_EQ(exitCode, c.exitCode) << c.arguments;
  }
  EXPECT_TRUE(ReadFile(dir + "out").empty());
  EXPECT_TRUE(ReadFile(dir + "back") == text);
}

// A name in a message on a terminal shows its control bytes as \xHH; into a file they stay.
TEST(KelCodec, NamesInMessagesCannotSteerATerminal) {
  test::Sandbox box("kel_codec_test");
  const std::string dir = box.Work().string() + "/";
  const std::string hostile = "\x1b]0;OWNED\x07\x1b[2J";
  const std::string escaped = "\\x1B]0;OWNED\\x07\\x1B[2J";
  const struct {
    std::string arguments;
    std::string message; // with NAME for the hostile part
  } kCases[] = {
      {"decode " + dir + hostile + " -o " + dir + "out",
       "kel_codec: " + dir + "NAME: cannot open: No such file or directory"},
      {"decode --" + hostile, "kel_codec: unknown option \"--NAME\"; see kel_codec --help"},
  };
  const auto with = [](std::string message, const std::string &name) {
    return message.replace(message.find("NAME"), 4, name);
  };
  for (const auto &c : kCases) {
    const auto [shown, exitCode] = RunOnATerminal(c.arguments, -1, "");
    EXPECT_EQ(shown, with(c.message, escaped) + "\r\n") << c.arguments;
    EXPECT_NE(exitCode, 0) << c.arguments;
    EXPECT_EQ(RunCodec(c.arguments, {}).err, with(c.message, hostile) + "\n") << c.arguments;
  }
}

TEST(KelCodec, PrintsItsVersionAndAHelpThatListsEveryOption) {
  ToolRun run = RunCodec("--version", {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(std::string(run.out.begin(), run.out.end()), "kel_codec " KEL_VERSION "\n");
  EXPECT_EQ(run.err, "");
  for (const char *arguments : {"--help", "decode --help"}) {
    run = RunCodec(arguments, {});
    EXPECT_EQ(run.exitCode, 0) << arguments;
    EXPECT_EQ(run.err, "") << arguments;
    const std::vector<std::string> lines = Lines(std::string(run.out.begin(), run.out.end()));
    ASSERT_FALSE(lines.empty()) << arguments;
    EXPECT_TRUE(lines[0].starts_with("usage: kel_codec encode")) << arguments;
    // One line per option, beginning with the option's name.
    for (const std::string option : {"-1 .. -9 ", "-T N ", "-o OUT ", "--chunk N ", "--stop-at K ",
                                     "--trace ", "--help ", "--version ", "-- "}) {
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string &line) { return line.starts_with(option); }),
                1)
          << option;
    }
  }
}

TEST(KelCodec, RejectsWrongUsageWithOneLineAndStatus64) {
  const char *const kArguments[] = {"",
                                    "compress",
                                    "encode one two",
                                    "decode --chunk",
                                    "decode --chunk 1",
                                    "decode --chunk 0x10",
                                    "decode --chunk -5",
                                    "decode --chunk 99999999999",
                                    "decode --stop-at 0",
                                    "decode --stop-at",
                                    "decode --stop-at two",
                                    "decode --verbose",
                                    "decode 8192 8193",
                                    "encode --chunk 100",
                                    "encode --trace",
                                    "encode --stop-at 1",
                                    "decode -o",
                                    "decode -o a -o b",
                                    "-o out",
                                    "--trace decode extra extra",
                                    "decode -x",
                                    "decode -6",
                                    "decode -T 2",
                                    "encode -0",
                                    "encode -10",
                                    "encode -T",
                                    "encode -T 65",
                                    "encode -T two",
                                    "encode -T -1"};
  const Bytes stream = EncodeStream(TextBytes(1000, 1));
  for (const char *arguments : kArguments) {
    const ToolRun run = RunCodec(arguments, stream);
    EXPECT_EQ(run.exitCode, 64) << arguments;
    EXPECT_TRUE(run.out.empty()) << arguments;
    EXPECT_EQ(Lines(run.err).size(), 1u) << arguments;
    EXPECT_TRUE(run.err.ends_with("\n")) << arguments;
  }
}

// The command line is read with kel_pack's grammar: the command word anywhere among the options,
// long options shortened or with '=', -T and -o with their values joined, -h, and hints for a
// slip. A level stands alone: "-12" is refused, never read as -1 -2.
TEST(KelCodec, ReadsItsCommandLineWithTheSharedGrammar) {
  test::Sandbox box("kel_codec_test");
  const Bytes input = TextBytes(70000, 7); // decoded in writes of 32768, 32768 and 4464
  const Bytes stream = CodecStream(input);
  box.Put("-data.kel", std::string(stream.begin(), stream.end()));
  const Bytes help = RunCodec("--help", {}).out;
  const std::string version = "kel_codec " KEL_VERSION "\n";
  const Bytes none;
  const std::string usage = "; see kel_codec --help\n";
  struct Case {
    std::string arguments; // run in the sandbox's work directory
    const Bytes &in;
    int exitCode;
    std::string err; // all of it; or, ending in "...", how it begins
    Bytes out;
  };
  const Case kCases[] = {
      // The command word after options and their values, and after "--".
      {"-9 encode", input, 0, "", EncodeStream(input, LevelOptions(9))},
      {"-T 3 encode -1 -", input, 0, "", EncodeStream(input, LevelOptions(1))},
      {"--chunk 3000 --trace decode", stream, 0, "read 3000\n...", input},
      {"-- decode -data.kel", none, 0, "", input},
      {"-o out.kel encode", input, 0, "", none},
      // Long options shortened, or with their value after '='; -T and -o with theirs joined.
      {"decode --tr --ch 3000", stream, 0, "read 3000\n...", input},
      {"decode --chunk=3000 --trace", stream, 0, "read 3000\n...", input},
      {"decode --st=1", stream, 0, "", Bytes(input.begin(), input.begin() + 32768)},
      {"encode -T4 -8 -oout8.kel", input, 0, "", none},
      {"decode --", stream, 0, "", input},
      // -h is --help, and like it ends the reading; --vers is --version.
      {"-h", none, 0, "", help},
      {"decode -h", none, 0, "", help},
      {"-o x -h decode --bogus", none, 0, "", help},
      {"--vers", none, 0, "", Bytes(version.begin(), version.end())},
      // Slips: a hint where an option of the command is near; the other command's option is
      // named with its command.
      {"decode --trase", stream, 64,
       "kel_codec: unknown option \"--trase\" (did you mean --trace?)" + usage, none},
      {"decode -trace", stream, 64,
       "kel_codec: unknown option \"-trace\" (did you mean --trace?)" + usage, none},
      {"decode --stop", stream, 64,
       "kel_codec: --stop-at needs a whole number of 1 or more" + usage, none},
      {"encode --tr", input, 64, "kel_codec: unknown option \"--tr\"" + usage, none},
      {"encode --trace", input, 64, "kel_codec: --trace is an option of decode" + usage, none},
      {"decode -T2", stream, 64, "kel_codec: -T is an option of encode" + usage, none},
      {"-6 decode", stream, 64, "kel_codec: -6 is an option of encode" + usage, none},
      {"decode --trace=1", stream, 64, "kel_codec: --trace takes no value" + usage, none},
      {"decode --=x", stream, 64, "kel_codec: unknown option \"--=\"" + usage, none},
      // A level stands alone, also before another option.
      {"encode -12", input, 64, "kel_codec: unknown option \"-12\"" + usage, none},
      {"encode -9T2", input, 64, "kel_codec: unknown option \"-9T2\"" + usage, none},
      {"encode -T", input, 64, "kel_codec: -T needs a whole number from 0 to 64" + usage, none},
      // The options before a word that is no command are read first.
      {"--bogus compress", none, 64, "kel_codec: unknown option \"--bogus\"" + usage, none},
      {"--trace compress", none, 64,
       "kel_codec: unknown command \"compress\" (encode or decode)" + usage, none},
      {"compress --bogus", none, 64,
       "kel_codec: unknown command \"compress\" (encode or decode)" + usage, none},
      {"-o out -- --", none, 64, "kel_codec: unknown command \"--\" (encode or decode)" + usage,
       none},
  };
  for (const Case &c : kCases) {
    const ToolRun run = RunCodec(c.arguments, c.in, "", box.Work().string());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
    if (c.err.ends_with("..."))
      EXPECT_TRUE(run.err.starts_with(c.err.substr(0, c.err.size() - 3))) << c.arguments;
    else
      EXPECT_EQ(run.err, c.err) << c.arguments;
    EXPECT_TRUE(run.out == c.out) << c.arguments;
  }
  // -o named the files; a run that ended in its options made none.
  EXPECT_EQ(box.Tree(), (std::set<std::string>{"-data.kel", "out.kel", "out8.kel"}));
  EXPECT_TRUE(ReadFile(box.Work() / "out.kel") == stream);
  EXPECT_TRUE(ReadFile(box.Work() / "out8.kel") == EncodeStream(input, LevelOptions(8)));
}

#endif

} // namespace
} // namespace kel
