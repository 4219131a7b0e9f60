// kel_pack's commands: what each one does with its arguments, and the exit status.
#pragma once

namespace kel::pack {

// Runs kel_pack with these arguments; returns the exit status (0, 1 after an error, 64 after
// wrong usage; for diff 0 the same, 1 different, 2 after trouble).
int Main(int argc, char **argv);

} // namespace kel::pack
