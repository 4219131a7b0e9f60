// errno as the numbers of the input/output error.
#include "runtime/posix/internal.h"

#include "runtime/errors.h"

#include <cerrno>

namespace kel {

int InOutCodeFromErrno(int error) {
  switch (error) {
  case ENOENT:
    return 2;
  case EMFILE:
    return 4;
  case EACCES:
    return 5;
  case ENOSPC:
    return 101;
  default:
    return -error;
  }
}

void RaiseInOutErrorFromErrno(int error) {
  int code = InOutCodeFromErrno(error);
  if (code < 0)
    RaiseInOutErrorUnnamed(error);
  RaiseInOutError(code);
}

} // namespace kel
