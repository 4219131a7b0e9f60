// The program's main block: banner, command line, and the walk over the archives that match
// argument 1.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kel {

void RunProgram();

// Prints the formatted message as a line and ends the run with exit code 0.
[[noreturn]] void FailWith(std::string_view format, std::initializer_list<std::string_view> args);

} // namespace kel
