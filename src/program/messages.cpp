// The message catalogue: start-up unpacks the packed message image into a heap block with the
// stream decoder and points MessageTable at its texts; shut-down frees the block.
#include "program/messages.h"

#include "codec/unpack.h"
#include "program/packed_messages.h"
#include "program/runtime/errors.h"
#include "program/runtime/process.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kel {

const char *MessageTable[kMessageCount] = {};

std::uint8_t *MessageImage = nullptr;
const std::uint8_t *PackedCursor = nullptr;
std::uint32_t PackedLeft = 0;
std::uint8_t *ImageCursor = nullptr;
std::uint32_t ImageWritten = 0;

namespace {

bool Unpacked = false;
bool Freed = false;
// One past the last byte of MessageImage: UnpackedWrite stores nothing beyond it.
std::uint8_t *ImageEnd = nullptr;

std::uint32_t ReadWord(const std::uint8_t *at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

} // namespace

std::uint32_t PackedRead(std::uint8_t *buffer, std::uint32_t count) {
  const std::uint32_t n = std::min(count, PackedLeft);
  if (n == 0)
    return 0;
  std::memcpy(buffer, PackedCursor, n);
  PackedCursor += n;
  PackedLeft -= n;
  return n;
}

std::uint32_t UnpackedWrite(const std::uint8_t *buffer, std::uint32_t count) {
  // Every byte is counted, so a stream that decodes to more than the image fails the size check;
  // only those that fit are stored.
  ImageWritten += count;
  const auto room = static_cast<std::size_t>(ImageEnd - ImageCursor);
  const std::size_t stored = std::min<std::size_t>(count, room);
  if (stored != 0)
    std::memcpy(ImageCursor, buffer, stored);
  ImageCursor += stored;
  return 0;
}

void UnpackMessages() {
  if (Unpacked)
    return;
  Unpacked = true;

  PackedCursor = PackedMessages;
  PackedLeft = ReadWord(PackedCursor);
  const std::uint32_t unpackedSize = ReadWord(PackedCursor + 4);
  PackedCursor += 8;
  ImageWritten = 0;

  if (unpackedSize != 0) {
    MessageImage = new (std::nothrow) std::uint8_t[unpackedSize];
    if (MessageImage == nullptr)
      RaiseOutOfMemory();
  }
  ImageCursor = MessageImage;
  ImageEnd = MessageImage + unpackedSize;

  const std::uint32_t status = Unpack(PackedRead, UnpackedWrite);
  // Offsets are read from the image below, so it must be whole: anything else ends the run
  // before a word is printed.
  if (status != kUnpackOk || ImageWritten != unpackedSize || unpackedSize < kMessageImageHeader)
    Halt();

  for (int i = 0; i < kMessageCount; ++i)
    MessageTable[i] =
        reinterpret_cast<const char *>(MessageImage) + ReadWord(MessageImage + 4 + 4 * i);
}

void FreeMessages() {
  if (!Unpacked || Freed)
    return;
  Freed = true;
  delete[] MessageImage;
  MessageImage = nullptr;
}

} // namespace kel
