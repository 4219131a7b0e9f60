// Threads on Windows (the compiler's C++ library may have none of its own).
#include "os/threads.h"

#include <vector>
#include <windows.h>

namespace kel::os {

namespace {

struct Job {
  const std::function<void(std::size_t)> *task;
  std::size_t index;
};

DWORD WINAPI RunJob(LPVOID parameter) {
  const Job &job = *static_cast<const Job *>(parameter);
  (*job.task)(job.index);
  return 0;
}

} // namespace

void RunTogether(std::size_t count, const std::function<void(std::size_t)> &task) {
  // All jobs exist before any thread starts, so the vector never reallocates under a running
  // thread.
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < count; ++i)
    jobs.push_back({&task, i});
  std::vector<HANDLE> threads;
  std::vector<std::size_t> leftOver;
  // Index 0 runs on the calling thread; an index whose thread could not be created runs there too,
  // after it.
  for (std::size_t i = 1; i < count; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, RunJob, &jobs[i], 0, nullptr);
    if (thread != nullptr)
      threads.push_back(thread);
    else
      leftOver.push_back(i);
  }
  if (count > 0)
    task(0);
  for (const std::size_t i : leftOver)
    task(i);
  // Waiting for every thread keeps task and jobs alive while threads use them.
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

unsigned ProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // A reported count of 0 becomes 1.
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

} // namespace kel::os
