// What the POSIX side of the run-time layer shares between its files.
#pragma once

namespace kel {

void SetArgumentsFromArgv(int argc, char **argv);

// errno as the numbers of the input/output error: the errors whose meaning has a number of its own
// get it (ENOENT 2, EMFILE 4, EACCES 5, ENOSPC 101); InOutCodeFromErrno gives -errno for any other.
int InOutCodeFromErrno(int error);
[[noreturn]] void RaiseInOutErrorFromErrno(int error);

} // namespace kel
