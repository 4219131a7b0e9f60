// Threads on POSIX, through the C++ library's (pthreads).
#include "os/threads.h"

#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kel::os {

// Starts threads for tasks 1 to count - 1 first. It then runs task 0, followed by every task whose
// thread could not start (std::system_error), on the caller. It joins only at the end. A count of
// 1 starts no thread, and 0 runs nothing.
void RunTogether(std::size_t count, const std::function<void(std::size_t)> &task) {
  std::vector<std::thread> threads;
  std::vector<std::size_t> leftOver;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.emplace_back(task, i);
    } catch (const std::system_error &) {
      leftOver.push_back(i);
    }
  }
  if (count > 0)
    task(0);
  for (const std::size_t i : leftOver)
    task(i);
  for (std::thread &thread : threads)
    thread.join();
}

unsigned ProcessorCount() {
#ifdef CPU_COUNT
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  // Used when there is no affinity mask or it counts none; a failed sysconf still gives 1.
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

} // namespace kel::os
