// The choice between the kernel's ways of moving a range of one file into another, and the
// steps of a range sent to standard output.
#include "os/files.h"

#include <algorithm>

namespace kel::os {

namespace {

// The most one step asks for, so that a huge range moves in several calls.
constexpr std::uint64_t kKernelStep = std::uint64_t{1} << 30;
constexpr std::int64_t kPageSize = 4096;

} // namespace

std::uint64_t CopyRangeInKernel(Handle from, std::int64_t *fromPosition, Handle to,
                                std::int64_t toPosition, std::uint64_t count) {
  bool aligned = (*fromPosition - toPosition) % kPageSize == 0;
  std::uint64_t done = 0;
  while (done < count) {
    std::uint64_t copied = 0;
    std::uint64_t step = std::min(count - done, kKernelStep);
    Error error = aligned ? CopyInKernel(from, fromPosition, to, step, copied)
                          : SpliceCopy(from, fromPosition, to, step, copied);
    if (error == kUnsupported && !aligned) {
      aligned = true; // no splice here: the kernel's copy is the next best
      continue;
    }
    done += copied; // also the bytes that moved before a failure
    if (error != 0 || copied == 0)
      break;
  }
  return done;
}

std::uint64_t SendRangeInKernel(Handle from, std::int64_t *fromPosition, Handle to,
                                std::uint64_t count) {
  std::uint64_t done = 0;
  while (done < count) {
    std::uint64_t copied = 0;
    Error error = SendInKernel(from, fromPosition, to, std::min(count - done, kKernelStep), copied);
    done += copied;
    if (error != 0 || copied == 0)
      break;
  }
  return done;
}

} // namespace kel::os
