// The process's normal end and its end through an error report, the same on every system.
#include "runtime/process.h"

#include "runtime/console.h"
#include "runtime/errors.h"

#include <new>

namespace kel {

namespace {

struct HaltRequest {};

void Report(const RuntimeError &error) {
  // When even the report cannot be written, the exit code 1 still tells that the run failed.
  console::WriteReport(ErrorReport(error, ModuleName()));
}

} // namespace

void Halt() {
  throw HaltRequest{};
}

int RunGuarded(void (*body)()) {
  try {
    body();
    return 0;
  } catch (const HaltRequest &) {
    return 0;
  } catch (const RuntimeError &error) {
    Report(error);
    return 1;
  } catch (const std::bad_alloc &) {
    Report(EOutOfMemory("Out of memory", 0));
    return 1;
  }
}

int FinishRuntime(int exitCode) {
  try {
    console::Close();
  } catch (const RuntimeError &error) {
    Report(error);
    return 1;
  }
  return exitCode;
}

} // namespace kel
