// kel_codec: developer tool for the packed stream format.
//
//   kel_codec encode                                        standard input -> one stream
//   kel_codec decode [--chunk N] [--stop-at K] [--trace]    one stream -> standard output
//   kel_codec --help | --version
//
// decode runs kel::Unpack with a reader that hands over min(count, N, bytes left) bytes per call
// (N >= 2, default 8192) and a writer that copies to standard output and answers 1 on its K-th
// call (after writing). --trace writes "read <bytes delivered>" or "write <count>" to standard
// error for every callback call, in call order. The exit status is Unpack's (0 or 2); wrong
// usage gives 64, a failed read or write of the standard streams 74, any other failure (memory)
// 1.
#include "data/unpack.h"
#include "encoder/encoder.h"
#include "os/process.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

namespace {

constexpr int kUsageError = 64;
constexpr int kIoError = 74;

constexpr const char *kHelp = R"(Usage: kel_codec encode
       kel_codec decode [--chunk N] [--stop-at K] [--trace]

encode packs standard input into one stream on standard output; decode unpacks
one stream from standard input to standard output.

Options of decode:
  --chunk N     hand the decoder at most N bytes per read (N >= 2, default 8192)
  --stop-at K   answer 1 (stop) to the decoder's K-th write, after writing it
  --trace       report each read and write of the decoder on standard error

Options:
  -h, --help    show this help
  --version     show the version of kel_codec

Exit status: 0 on success, 2 when the decoder rejects the stream, 64 after
wrong usage, 74 when a standard stream fails, 1 after any other failure.
)";

// KEL_VERSION is the project's version, set by the build.
constexpr const char *kVersion = "kel_codec " KEL_VERSION "\n";

int Usage() {
  std::fputs("usage: kel_codec encode | kel_codec decode [--chunk N] [--stop-at K] [--trace]\n",
             stderr);
  return kUsageError;
}

bool ReadAll(std::FILE *in, std::vector<std::uint8_t> &bytes) {
  std::uint8_t buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) != 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  return !std::ferror(in);
}

// State of one decode run; the callbacks are plain functions, so it lives here.
std::vector<std::uint8_t> Input;
std::size_t InputPos = 0;
std::uint32_t Chunk = 8192;
std::uint64_t StopAt = 0; // 0: never stop
bool Trace = false;
std::uint64_t WriteCalls = 0;
bool OutputFailed = false;

std::uint32_t CodecRead(std::uint8_t *buffer, std::uint32_t count) {
  const std::size_t n = std::min<std::size_t>({count, Chunk, Input.size() - InputPos});
  if (n != 0) // memcpy must not get a null pointer, even for 0 bytes, and an empty Input has none
    std::memcpy(buffer, Input.data() + InputPos, n);
  InputPos += n;
  if (Trace)
    std::fprintf(stderr, "read %u\n", static_cast<unsigned>(n));
  return static_cast<std::uint32_t>(n);
}

std::uint32_t CodecWrite(const std::uint8_t *buffer, std::uint32_t count) {
  ++WriteCalls;
  if (Trace)
    std::fprintf(stderr, "write %u\n", static_cast<unsigned>(count));
  if (!OutputFailed && std::fwrite(buffer, 1, count, stdout) != count)
    OutputFailed = true;
  return (StopAt != 0 && WriteCalls == StopAt) || OutputFailed ? 1 : 0;
}

// A whole argument that is a decimal number from minimum to maximum.
bool ParseCount(const char *text, std::uint64_t minimum, std::uint64_t maximum,
                std::uint64_t &value) {
  const std::string_view s = text;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  return error == std::errc{} && end == s.data() + s.size() && value >= minimum && value <= maximum;
}

int Encode() {
  std::vector<std::uint8_t> input;
  if (!ReadAll(stdin, input)) {
    std::fputs("kel_codec: cannot read standard input\n", stderr);
    return kIoError;
  }
  const std::vector<std::uint8_t> stream = kel::EncodeStream(input);
  if (std::fwrite(stream.data(), 1, stream.size(), stdout) != stream.size() ||
      std::fflush(stdout) != 0) {
    std::fputs("kel_codec: cannot write standard output\n", stderr);
    return kIoError;
  }
  return 0;
}

int Decode() {
  if (!ReadAll(stdin, Input)) {
    std::fputs("kel_codec: cannot read standard input\n", stderr);
    return kIoError;
  }
  const std::uint32_t status = kel::Unpack(CodecRead, CodecWrite);
  if (OutputFailed || std::fflush(stdout) != 0) {
    std::fputs("kel_codec: cannot write standard output\n", stderr);
    return kIoError;
  }
  return static_cast<int>(status);
}

int Main(int argc, char **argv) {
  kel::os::UseBinaryStandardStreams();
  kel::os::IgnoreFileSizeLimitSignal();
  if (argc < 2)
    return Usage();
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "--version") {
    if (argc != 2)
      return Usage();
    const char *text = command == "--version" ? kVersion : kHelp;
    return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : kIoError;
  }
  if (command == "encode")
    return argc == 2 ? Encode() : Usage();
  if (command != "decode")
    return Usage();

  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::uint64_t value = 0;
    if (arg == "--trace") {
      Trace = true;
    } else if (arg == "--chunk" && i + 1 < argc && ParseCount(argv[i + 1], 2, UINT32_MAX, value)) {
      Chunk = static_cast<std::uint32_t>(value);
      ++i;
    } else if (arg == "--stop-at" && i + 1 < argc &&
               ParseCount(argv[i + 1], 1, UINT64_MAX, value)) {
      StopAt = value;
      ++i;
    } else {
      return Usage();
    }
  }
  return Decode();
}

} // namespace

int main(int argc, char **argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception &error) { // out of memory, an input too large to encode
    std::fprintf(stderr, "kel_codec: %s\n", error.what());
    return 1;
  }
}
