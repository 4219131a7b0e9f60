// The packed message image and the start-up state that unpacks it. Only the module's own code
// and its tests use this header; the rest of the program reads MessageTable (messages.h).
#pragma once

#include <cstdint>

namespace kel {

// Made at build time: the stream length and the unpacked size (32-bit little-endian each), then
// the compressed stream of the message image.
extern const std::uint8_t PackedMessages[];

// The heap block of the unpacked image: the module's own, null before start-up and after shut-down.
extern std::uint8_t *MessageImage;

// What the decoder's callbacks work on during start-up: the packed stream handed over from
// constant data, the decoded bytes stored in the image. Start-up keeps it for the one run.
struct MessageUnpacking {
  const std::uint8_t *PackedCursor; // next stream byte to hand to the decoder
  std::uint32_t PackedLeft;         // stream bytes not yet handed over
  std::uint8_t *ImageCursor;        // where the next decoded byte goes
  std::uint8_t *ImageEnd;           // one past the image: nothing is stored from there on
  std::uint32_t ImageWritten;       // decoded bytes received, including any beyond the image
};

// The decoder's callbacks during start-up; `run` is the MessageUnpacking.
std::uint32_t PackedRead(void *run, std::uint8_t *buffer, std::uint32_t count);
std::uint32_t UnpackedWrite(void *run, const std::uint8_t *buffer, std::uint32_t count);

} // namespace kel
