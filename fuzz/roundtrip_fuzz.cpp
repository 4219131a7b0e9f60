// The encoder's stream, decoded by Unpack, gives the input back exactly, at every level.
#include "codec/encoder.h"
#include "codec/unpack.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Inputs are cut to kMaxInput (libFuzzer's default -max_len), and to kMaxSlowInput at level 9:
// under the sanitizers its optimal parse takes 6 (binary data) to 30 (text) times as long as
// level 6 on 4 KiB. Level 9 tries block boundaries every 64 items, so the cut leaves room for
// several blocks.
constexpr std::size_t kMaxInput = 4096;
constexpr std::size_t kMaxSlowInput = 512;

// The first byte picks the level: 1 to 6 for 224 of its values, 7 or 8 for 24, 9 for 8. Level 9
// has the most code of its own, so libFuzzer's corpus fills with level-9 inputs anyway: a larger
// share of it would bring the run down to the slow level's pace.
int LevelOf(std::uint8_t first) {
  if (first < 224)
    return 1 + first % 6;
  if (first < 248)
    return 7 + first % 2;
  return kel::kMaxLevel;
}

const std::uint8_t *Stream;
std::size_t StreamLeft;
std::vector<std::uint8_t> Output;
kel::UnpackWorkArea Work{};

std::uint32_t Read(void *, std::uint8_t *buffer, std::uint32_t count) {
  std::uint32_t n = static_cast<std::uint32_t>(StreamLeft < count ? StreamLeft : count);
  std::memcpy(buffer, Stream, n);
  Stream += n;
  StreamLeft -= n;
  return n;
}

std::uint32_t Write(void *, const std::uint8_t *buffer, std::uint32_t count) {
  Output.insert(Output.end(), buffer, buffer + count);
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const int level = size == 0 ? kel::kMaxLevel : LevelOf(data[0]);
  const std::size_t limit = level == kel::kMaxLevel ? kMaxSlowInput : kMaxInput;
  if (size > limit)
    size = limit;
  std::vector<std::uint8_t> stream = kel::EncodeStream({data, size}, kel::LevelOptions(level));
  Stream = stream.data();
  StreamLeft = stream.size();
  Output.clear();
  if (kel::Unpack(Work, Read, Write, nullptr).Status != 0 || Output.size() != size ||
      (size != 0 && std::memcmp(Output.data(), data, size) != 0))
    std::abort();
  return 0;
}
