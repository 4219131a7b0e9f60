// kel_pack's commands: what each one does with its arguments, and the exit status.
#pragma once

namespace kel::pack {

// Runs kel_pack with these arguments; returns the exit status (0, 1 after an error, 64 after
// wrong usage).
int Main(int argc, char **argv);

} // namespace kel::pack
