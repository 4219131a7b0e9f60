// Process start, and the process's normal end and its end through an error report.
#include "program/runtime/process.h"

#include "os/process.h"
#include "program/runtime/arguments.h"
#include "program/runtime/console.h"
#include "program/runtime/errors.h"

#include <new>

namespace kel {

namespace {

struct HaltRequest {};

void Report(const RuntimeError &error) {
  // When even the report cannot be written, the exit code 1 still tells that the run failed.
  console::WriteReport(ErrorReport(error, ModuleName()));
}

} // namespace

void StartRuntime(int argc, char **argv) {
  os::PrepareProcess();
  // Windows: the raw command line split by the program's own rules, not the C runtime's argv.
  if (std::optional<std::string> line = os::RawCommandLine()) {
    SetArguments(SplitCommandLine(*line));
    return;
  }
  // POSIX: argv as the shell split it, without empty entries (the Windows split never yields one,
  // so `kel_unpack ""` counts no argument there either).
  std::vector<std::string> arguments;
  arguments.emplace_back(argc > 0 && argv[0] ? argv[0] : "");
  for (int i = 1; i < argc; ++i)
    if (argv[i] && argv[i][0] != '\0')
      arguments.emplace_back(argv[i]);
  SetArguments(std::move(arguments));
}

std::string ModuleName() {
  return os::ExecutableName(Argument(0));
}

std::uintptr_t ImageOffset(const void *address) {
  return os::ImageOffset(address);
}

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
