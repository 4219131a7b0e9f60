// The packed message image and the start-up state that unpacks it. Only the module's own code
// and its tests use this header; the rest of the program reads MessageTable (messages.h).
#pragma once

#include <cstdint>

namespace kel {

// Made at build time: the stream length and the unpacked size (32-bit little-endian each), then
// the compressed stream of the message image.
extern const std::uint8_t PackedMessages[];

// Module state, zero before start-up.
extern std::uint8_t *MessageImage;       // heap block of the unpacked image
extern const std::uint8_t *PackedCursor; // next stream byte to hand to the decoder
extern std::uint32_t PackedLeft;         // stream bytes not yet handed over
extern std::uint8_t *ImageCursor;        // where the next decoded byte goes
extern std::uint32_t ImageWritten;       // decoded bytes received, including any beyond the image

// The decoder's callbacks during start-up.
std::uint32_t PackedRead(std::uint8_t *buffer, std::uint32_t count);
std::uint32_t UnpackedWrite(const std::uint8_t *buffer, std::uint32_t count);

} // namespace kel
