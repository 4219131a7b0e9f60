// Throughput and size of the packed stream codec next to zlib on the same data in the same run:
// Unpack against inflate, EncodeStream against deflate level 9. The two corpora, text and binary
// (executables and libraries), are put together from files found on this machine, in sorted path
// order so that one machine gives the same corpus every run.
#include "codec/encoder.h"
#include "codec/unpack.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// 24 << 20 is 25,165,824 bytes, the size each corpus is cut to once enough accepted files have
// been read.
constexpr std::size_t kCorpusSize = 24u << 20;
constexpr std::size_t kMaxFileSize = 4u << 20; // keeps any one file from filling a corpus

// Judges a file by its first 4096 bytes only: any byte below 0x09, NUL included, rejects it, so a
// file whose first NUL sits at offset 5000 still counts as text. An empty file fails on n > 0, and
// a gzip file, whose first two bytes 1F 8B pass the byte test, is rejected by its magic.
bool LooksLikeText(const Bytes &bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] == 0 || (bytes[i] < 0x09))
      return false;
  return n > 0 && !(bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B); // not gzip
}

// Requires more than four bytes, so a file holding only the four-byte ELF magic is rejected; the
// machine type in the header is not looked at.
bool LooksLikeExecutable(const Bytes &bytes) {
  return bytes.size() > 4 && std::memcmp(bytes.data(),
                                         "\x7F"
                                         "ELF",
                                         4) == 0;
}

// A file that cannot be opened yields no bytes, which both acceptance tests reject.
Bytes ReadFile(const fs::path &path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), {});
}

// Collects candidate paths from every root first and reads them only after sorting, so the corpus
// is the first accepted files in path order, whatever order the directory walk gave.
Bytes GatherCorpus(const std::vector<const char *> &roots, bool (*accept)(const Bytes &)) {
  std::vector<fs::path> paths;
  for (const char *root : roots) {
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(root, fs::directory_options::skip_permission_denied, error),
         end;
         it != end; it.increment(error)) {
      // A walk error ends only the walk of this root; the roots after it are still walked.
      if (error)
        break;
      std::error_code statError;
      // On a stat error is_regular_file gives false and file_size gives the all-ones value, which
      // is above kMaxFileSize, so such entries are skipped.
      if (it->is_regular_file(statError) && !it->is_symlink(statError) &&
          it->file_size(statError) <= kMaxFileSize)
        paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  Bytes corpus;
  for (const fs::path &path : paths) {
    // Checked before each read, so the last file taken may push the corpus past kCorpusSize: at 23
    // MiB, a 3 MiB file brings it to 26 MiB.
    if (corpus.size() >= kCorpusSize)
      break;
    const Bytes bytes = ReadFile(path);
    if (accept(bytes))
      corpus.insert(corpus.end(), bytes.begin(), bytes.end());
  }
  // Cuts that overshoot back to exactly kCorpusSize, 26 MiB to 24 MiB in the example.
  corpus.resize(std::min(corpus.size(), kCorpusSize));
  return corpus;
}

struct Corpus {
  Bytes raw;
  Bytes packed;   // our stream
  Bytes deflated; // raw deflate, level 9
};

// Builds each corpus on first request and caches it by name, so later benchmarks of the same name
// reuse it. Building happens before the timed loop, and any name other than "text" selects the
// binary roots. A throw caches nothing, so the next request tries again.
const Corpus &GetCorpus(const std::string &name) {
  static std::map<std::string, Corpus> corpora;
  auto found = corpora.find(name);
  if (found != corpora.end())
    return found->second;
  Corpus corpus;
  if (name == "text")
    corpus.raw = GatherCorpus({"/usr/share/doc", "/usr/include", "/usr/share/perl"}, LooksLikeText);
  else
    corpus.raw =
        GatherCorpus({"/usr/bin", "/usr/lib/x86_64-linux-gnu", "/usr/lib"}, LooksLikeExecutable);
  if (corpus.raw.size() < (1u << 20))
    throw std::runtime_error("too few " + name + " files on this machine for a corpus");
  // Encoded once here so that the Unpack benchmark times decoding only.
  corpus.packed = kel::EncodeStream(corpus.raw);
  // References into a std::map stay valid when later names are inserted, so callers may hold this
  // one.
  return corpora.emplace(name, std::move(corpus)).first->second;
}

Bytes Deflate(const Bytes &input, int level) {
  z_stream z{};
  // Window bits of -15 produce raw deflate with no zlib header or checksum; memLevel 9 is the
  // largest allowed.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives room for the whole output, so a single Z_FINISH call must end the stream.
  Bytes out(deflateBound(&z, static_cast<uLong>(input.size())));
  z.next_in = const_cast<Bytef *>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// out must already have the uncompressed size; Z_STREAM_END is required, so the stream must end
// within that buffer.
void Inflate(const Bytes &input, Bytes &out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK)
    throw std::runtime_error("inflateInit2");
  z.next_in = const_cast<Bytef *>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (inflate(&z, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("inflate");
  inflateEnd(&z);
}

// Unpack's callbacks: the stream from memory, the output into a buffer of the right size.
const Bytes *DecodeInput = nullptr;
std::size_t DecodeInputPos = 0;
std::uint8_t *DecodeOutput = nullptr;
kel::UnpackWorkArea DecodeWork{};

// Hands out the packed stream from DecodeInputPos on, fewer than count bytes near its end and 0
// once all is read: with 10 bytes left and count 4096 it copies 10.
std::uint32_t BenchRead(void *, std::uint8_t *buffer, std::uint32_t count) {
  const std::size_t n = std::min<std::size_t>(count, DecodeInput->size() - DecodeInputPos);
  std::memcpy(buffer, DecodeInput->data() + DecodeInputPos, n);
  DecodeInputPos += n;
  return static_cast<std::uint32_t>(n);
}

// Writes at DecodeOutput and advances it, so the caller must point it at a buffer holding at least
// the whole decoded output.
std::uint32_t BenchWrite(void *, const std::uint8_t *buffer, std::uint32_t count) {
  std::memcpy(DecodeOutput, buffer, count);
  DecodeOutput += count;
  return 0;
}

void SetSizes(benchmark::State &state, const Corpus &corpus, std::size_t compressed) {
  // Throughput counts uncompressed bytes for encoders and decoders alike; ratio is compressed over
  // raw, e.g. 6 MiB out of 24 MiB gives 0.25.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.raw.size()));
  state.counters["input_bytes"] = static_cast<double>(corpus.raw.size());
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["ratio"] =
      static_cast<double>(compressed) / static_cast<double>(corpus.raw.size());
}

void BM_Unpack(benchmark::State &state, const char *name) {
  const Corpus &corpus = GetCorpus(name);
  Bytes out(corpus.raw.size());
  for (auto _ : state) {
    // Reset on every iteration, because BenchRead and BenchWrite advance these shared positions.
    DecodeInput = &corpus.packed;
    DecodeInputPos = 0;
    DecodeOutput = out.data();
    if (kel::Unpack(DecodeWork, BenchRead, BenchWrite, nullptr).Status != kel::kUnpackOk)
      state.SkipWithError("Unpack failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Only the last iteration's output is compared, outside the timed loop.
  if (out != corpus.raw)
    state.SkipWithError("Unpack gave other bytes");
  SetSizes(state, corpus, corpus.packed.size());
}

void BM_Inflate(benchmark::State &state, const char *name) {
  const Corpus &corpus = GetCorpus(name);
  // Compressed before the loop, so only inflation is timed.
  const Bytes deflated = Deflate(corpus.raw, 9);
  Bytes out(corpus.raw.size());
  for (auto _ : state) {
    Inflate(deflated, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != corpus.raw)
    state.SkipWithError("inflate gave other bytes");
  SetSizes(state, corpus, deflated.size());
}

void BM_EncodeStream(benchmark::State &state, const char *name) {
  const Corpus &corpus = GetCorpus(name);
  // Used only for the size_vs_deflate9 counter; a 5 MB stream against 6 MB of deflate gives 0.83.
  const Bytes deflated = Deflate(corpus.raw, 9);
  std::size_t size = 0;
  for (auto _ : state) {
    const Bytes stream = kel::EncodeStream(corpus.raw);
    size = stream.size();
  }
  SetSizes(state, corpus, size);
  state.counters["size_vs_deflate9"] =
      static_cast<double>(size) / static_cast<double>(deflated.size());
}

void BM_Deflate(benchmark::State &state, const char *name, int level) {
  const Corpus &corpus = GetCorpus(name);
  std::size_t size = 0;
  for (auto _ : state)
    size = Deflate(corpus.raw, level).size();
  SetSizes(state, corpus, size);
}

// Decoders run for at least two seconds each; the encoders below run one iteration each.
BENCHMARK_CAPTURE(BM_Unpack, text, "text")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Inflate, text, "text")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Unpack, binary, "binary")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_Inflate, binary, "binary")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_EncodeStream, text, "text")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Deflate, text_level9, "text", 9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Deflate, text_level6, "text", 6)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_EncodeStream, binary, "binary")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Deflate, binary_level9, "binary", 9)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_Deflate, binary_level6, "binary", 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
