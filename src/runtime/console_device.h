// What the console needs of each system: whether standard output is interactive, and a write
// of all bytes with the system's error code. Internal to the run-time layer.
#pragma once

#include <cstddef>

namespace kel::console_device {

// True when standard output is a terminal (a console on Windows): text goes out at every line end.
bool IsInteractive();
// Writes all of `data` to standard output; returns 0 or the system's error code.
int WriteAll(const char *data, std::size_t size);
// Raises the input/output error for a code that WriteAll returned.
[[noreturn]] void RaiseWriteFailure(int error);

} // namespace kel::console_device
