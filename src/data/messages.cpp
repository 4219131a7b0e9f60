// The message catalogue, filled at start-up from the message image.
#include "data/messages.h"

#include <cstring>

namespace kel {

const char *MessageTable[kMessageCount] = {};

namespace {
bool Unpacked = false;
} // namespace

void UnpackMessages() {
  if (Unpacked)
    return;
  Unpacked = true;
  const std::uint8_t *image = kMessageImage.data();
  for (int i = 0; i < kMessageCount; ++i) {
    std::uint32_t offset = 0;
    std::memcpy(&offset, image + 4 + 4 * i, 4);
    MessageTable[i] = reinterpret_cast<const char *>(image) + offset;
  }
}

void FreeMessages() {}

} // namespace kel
