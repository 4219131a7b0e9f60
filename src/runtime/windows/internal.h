// What the Windows side of the run-time layer shares between its files.
#pragma once

#include <cstdint>

namespace kel {

// Splits GetCommandLineA into the arguments. Called once, at start-up.
void SetArgumentsFromCommandLine();

// GetLastError codes as the numbers of the input/output error: 2, 3, 4 and 5 mean the same on both
// sides; a full disk (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) is 101. Any other code is raised
// unnamed, as "I/O error <code>".
[[noreturn]] void RaiseInOutErrorFromSystem(std::uint32_t error);

} // namespace kel
