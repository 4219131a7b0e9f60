// The command line as a list of arguments. Argument 0 is the program; arguments 1 to
// ArgumentCount() are never empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Set once at start-up by the system's side of the process start.
void SetArguments(std::vector<std::string> arguments);

int ArgumentCount();
const std::string &Argument(int n);

// Splits a raw command line: blanks and control characters separate arguments; double quotes
// group characters (blanks too) and are removed; quoted and unquoted stretches next to each other
// form one argument; there is no escape character; an empty quoted pair before an argument is
// skipped, so no argument is empty. The first entry is the program name.
std::vector<std::string> SplitCommandLine(std::string_view line);

} // namespace kel
