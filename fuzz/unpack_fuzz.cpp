// Unpack on arbitrary bytes, delivered in chunks whose size the first byte chooses: the status is
// 0 or 2, and the write calls keep their contract (32768 bytes per window hand-over, then 1 to
// 33023 at the end, never 0). A run that does not end is a timeout.
#include "codec/unpack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const std::uint8_t *Input;
std::size_t InputLeft;
std::uint32_t Chunk;
bool ReadEnded;
std::uint32_t LastWrite; // 0 before the first write
// Kept from one input to the next: a run leaves its window behind for the next, as in a program
// that decodes again and again.
kel::UnpackWorkArea Work{};

std::uint32_t Read(void *, std::uint8_t *buffer, std::uint32_t count) {
  if (ReadEnded || count != 8192)
    std::abort(); // asked again after the input ended, or for another count
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>({count, Chunk, InputLeft}));
  std::memcpy(buffer, Input, n);
  Input += n;
  InputLeft -= n;
  ReadEnded = n == 0;
  return n;
}

std::uint32_t Write(void *, const std::uint8_t *buffer, std::uint32_t count) {
  // Every call before this one must have been a whole window.
  if ((LastWrite != 0 && LastWrite != 32768) || count == 0 || count > 33023)
    std::abort();
  volatile std::uint8_t touch = buffer[0] ^ buffer[count - 1]; // the bytes must be readable
  (void)touch;
  LastWrite = count;
  return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  // Chunks of 2 to 257 bytes, or the whole 8192 when the first byte is 0.
  Chunk = data[0] == 0 ? 8192u : 2u + (data[0] - 1u);
  Input = data + 1;
  InputLeft = size - 1;
  ReadEnded = false;
  LastWrite = 0;
  std::uint32_t status = kel::Unpack(Work, Read, Write, nullptr).Status;
  if (status != 0 && status != 2)
    std::abort();
  return 0;
}
