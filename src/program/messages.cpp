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

namespace {

bool Unpacked = false;
bool Freed = false;

std::uint32_t ReadWord(const std::uint8_t *at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

} // namespace

std::uint32_t PackedRead(void *run, std::uint8_t *buffer, std::uint32_t count) {
  MessageUnpacking &r = *static_cast<MessageUnpacking *>(run);
  const std::uint32_t n = std::min(count, r.PackedLeft);
  if (n == 0)
    return 0;
  std::memcpy(buffer, r.PackedCursor, n);
  r.PackedCursor += n;
  r.PackedLeft -= n;
  return n;
}

std::uint32_t UnpackedWrite(void *run, const std::uint8_t *buffer, std::uint32_t count) {
  MessageUnpacking &r = *static_cast<MessageUnpacking *>(run);
  // Every byte is counted, so a stream that decodes to more than the image fails the size check;
  // only those that fit are stored.
  r.ImageWritten += count;
  const auto room = static_cast<std::size_t>(r.ImageEnd - r.ImageCursor);
  const std::size_t stored = std::min<std::size_t>(count, room);
  if (stored != 0)
    std::memcpy(r.ImageCursor, buffer, stored);
  r.ImageCursor += stored;
  return 0;
}

void UnpackMessages() {
  if (Unpacked)
    return;
  Unpacked = true;

  MessageUnpacking run{};
  run.PackedCursor = PackedMessages + 8;
  run.PackedLeft = ReadWord(PackedMessages);
  const std::uint32_t unpackedSize = ReadWord(PackedMessages + 4);

  if (unpackedSize != 0) {
    MessageImage = new (std::nothrow) std::uint8_t[unpackedSize];
    if (MessageImage == nullptr)
      RaiseOutOfMemory();
  }
  run.ImageCursor = MessageImage;
  run.ImageEnd = MessageImage + unpackedSize;

  // The decoder's work area, reserved once for the process in static storage (zero at process
  // start, as a first run's window expects): this one run touches only the pages it uses, where
  // zeroing the whole of it on the stack cost the start-up 8 page faults, some 3 % of its time.
  static UnpackWorkArea work{};
  const UnpackResult result = Unpack(work, PackedRead, UnpackedWrite, &run);
  // Offsets are read from the image below, so it must be whole: anything else ends the run
  // before a word is printed.
  if (result.Status != kUnpackOk || run.ImageWritten != unpackedSize ||
      unpackedSize < kMessageImageHeader)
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
