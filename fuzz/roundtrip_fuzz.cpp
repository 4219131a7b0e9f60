// The encoder's stream, decoded by Unpack, gives the input back exactly, at every level.
#include "codec/encoder.h"
#include "codec/unpack.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Inputs are cut to this length, so that a run stays quick even at level 9 (libFuzzer otherwise
// grows its inputs up to the longest seed's length).
constexpr std::size_t kMaxInput = 4096;

const std::uint8_t *Stream;
std::size_t StreamLeft;
std::vector<std::uint8_t> Output;

std::uint32_t Read(std::uint8_t *buffer, std::uint32_t count) {
  std::uint32_t n = static_cast<std::uint32_t>(StreamLeft < count ? StreamLeft : count);
  std::memcpy(buffer, Stream, n);
  Stream += n;
  StreamLeft -= n;
  return n;
}

std::uint32_t Write(const std::uint8_t *buffer, std::uint32_t count) {
  Output.insert(Output.end(), buffer, buffer + count);
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size > kMaxInput)
    size = kMaxInput;
  // The first byte picks the level, 1 to 9: mostly the fast ones, which share one parser.
  const int level = size == 0 ? kel::kMaxLevel : 1 + data[0] % kel::kMaxLevel;
  std::vector<std::uint8_t> stream = kel::EncodeStream({data, size}, kel::LevelOptions(level));
  Stream = stream.data();
  StreamLeft = stream.size();
  Output.clear();
  if (kel::Unpack(Read, Write) != 0 || Output.size() != size ||
      (size != 0 && std::memcmp(Output.data(), data, size) != 0))
    std::abort();
  return 0;
}
