// The message catalogue: MessageTable points at the eight texts of the unpacked message image,
// from the end of UnpackMessages until FreeMessages.
#pragma once

#include "program/message_image.h"

namespace kel {

extern const char *MessageTable[kMessageCount];

// Start-up: unpacks the message image and fills MessageTable. An image that does not unpack ends
// the process silently with exit code 0 (Halt). Does its work once.
void UnpackMessages();
// Shut-down: frees the image. Does its work once, and only after UnpackMessages.
void FreeMessages();

} // namespace kel
