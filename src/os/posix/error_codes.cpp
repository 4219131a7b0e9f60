// errno in words and as the numbers of the run-time error report.
#include "os/files.h"

#include <cerrno>
#include <cstring>

namespace kel::os {

std::string ErrorText(Error error) {
  return std::strerror(error);
}

bool IsOutOfSpace(Error error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

bool IsAlreadyThere(Error error) {
  return error == EEXIST;
}

bool IsInUse(Error error) {
  return error == ETXTBSY;
}

// The errors whose meaning has a number of its own get it.
int InOutCode(Error error) {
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
    return 0;
  }
}

} // namespace kel::os
