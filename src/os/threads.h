// Work side by side on threads of the system's.
#pragma once

#include <cstddef>
#include <functional>

namespace kel::os {

// Runs task(0) .. task(count - 1) at the same time: task(0) on the calling thread, each other on
// a thread of its own. Returns when all have ended. A thread the system cannot start leaves its
// task to the calling thread, so every task runs. The tasks must not throw.
void RunTogether(std::size_t count, const std::function<void(std::size_t)> &task);

// The number of processors the process may run on; at least 1.
unsigned ProcessorCount();

} // namespace kel::os
