// kel_pack's help texts: the usage line of each command, shown with wrong usage, and the text of
// --help for the program and for each command.
#pragma once

#include "pack/options.h"

namespace kel::pack {

// "kel_pack create|list|... ...": the usage of the program when no command is known.
extern const char *const kCommandsUsage;
// The text of `kel_pack --help`.
extern const char *const kProgramHelp;

// The usage line of `command` ("kel_pack create [OPTION]... ARCHIVE PATH...").
const char *UsageOf(Command command);
// The text of `kel_pack COMMAND --help`.
const char *HelpOf(Command command);

} // namespace kel::pack
