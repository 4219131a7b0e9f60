// The encoder's stream, decoded by Unpack, gives the input back exactly.
#include "codec/encoder.h"
#include "codec/unpack.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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
  std::vector<std::uint8_t> stream = kel::EncodeStream({data, size});
  Stream = stream.data();
  StreamLeft = stream.size();
  Output.clear();
  if (kel::Unpack(Read, Write) != 0 || Output.size() != size ||
      (size != 0 && std::memcmp(Output.data(), data, size) != 0))
    std::abort();
  return 0;
}
