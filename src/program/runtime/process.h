// Process start and end. The program's main block runs inside RunGuarded, which turns a run-time
// error into the error report (exit code 1) and a Halt() into the normal end (exit code 0).
#pragma once

#include <cstdint>
#include <string>

namespace kel {

// Reads the command line and prepares standard output. Call first.
void StartRuntime(int argc, char **argv);

// Runs `body`; returns the exit code: 0 when it returns or calls Halt(), 1 after an error report.
int RunGuarded(void (*body)());

// Ends the run at once, with exit code 0, through the normal process end.
[[noreturn]] void Halt();

// Writes out standard output. Returns the process exit code: `exitCode`, or 1 when the last
// write failed (its report is attempted).
int FinishRuntime(int exitCode);

// The executable's file name without its directory.
std::string ModuleName();
// Offset of a code address from the start of the executable image.
std::uintptr_t ImageOffset(const void *address);

} // namespace kel
