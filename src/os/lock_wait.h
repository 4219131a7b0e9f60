// How the lock calls of files.h wait on both systems: a second of brief tries, then the user is
// told (LongWait) and the call waits in the system until the lock is free.
#pragma once

#include "os/files.h"

#include <chrono>

namespace kel::os {

// Sleeps for a few milliseconds, the time between two tries of a lock (nanosleep, Sleep).
void PauseBetweenTries();

// Takes a lock through `attempt(busy)`, which returns the system's error or sets `busy` while
// another process holds the lock; after a second of tries, calls `longWait` once and waits in
// `block()`, which takes the lock as the system waits for it.
template <typename Attempt, typename Block>
Error TakeLock(Attempt attempt, Block block, const LongWait &longWait) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool busy = false;
    if (Error error = attempt(busy))
      return error;
    if (!busy)
      return 0;
    if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(1))
      break;
    PauseBetweenTries();
  }
  if (longWait)
    longWait();
  return block();
}

} // namespace kel::os
