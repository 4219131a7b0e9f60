// What the kel_pack tests share: the programs under test, how a test runs them in its sandbox,
// and the cases a Windows build leaves out.
//
// The programs are the Linux builds unless KEL_PACK_EXE and KEL_UNPACK_EXE name others.
// KEL_UNPACK_RUNNER is put in front of both (a Wine wrapper for the Windows builds; it drops
// standard error, so messages are then not compared: see EXPECT_ERR), and KEL_UNPACK_TARGET=windows
// leaves out the cases that need POSIX files (links, pipes, /proc) or signals.
#pragma once

#include "sandbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace kel::test {

inline const std::string kPack = EnvOr("KEL_PACK_EXE", KEL_PACK_PATH);
inline const std::string kUnpack = EnvOr("KEL_UNPACK_EXE", KEL_UNPACK_PATH);
inline const std::string kRunner = EnvOr("KEL_UNPACK_RUNNER", "");
inline const bool kWindows = EnvOr("KEL_UNPACK_TARGET", "") == std::string("windows");

#define SKIP_ON_WINDOWS(why)                                                                       \
  if (kWindows)                                                                                    \
  GTEST_SKIP() << why
// Under user-mode emulation the process a test starts is the emulator: the signal dispositions
// and system-call filters it sets before exec, and the signals it sends, reach the emulator first.
#define SKIP_UNDER_EMULATOR(why)                                                                   \
  if (!Words(KEL_TEST_EMULATOR).empty())                                                           \
  GTEST_SKIP() << why

// Standard error as the program wrote it; under the runner, which drops it, what is expected.
inline std::string ErrorOutput(const Result &result, const std::string &expected) {
  return kRunner.empty() ? result.err : expected;
}
#define EXPECT_ERR(result, expected) EXPECT_EQ(ErrorOutput(result, expected), expected)

struct RunOptions {
  std::string directory;                    // where it runs, under the work directory
  fs::path input = "/dev/null";             // its standard input
  rlim_t fileSizeLimit = RLIM_INFINITY;     // RLIMIT_FSIZE; kel_pack handles SIGXFSZ itself
  rlim_t addressSpaceLimit = RLIM_INFINITY; // RLIMIT_AS
  std::function<void()> beforeExec = {};    // the test's own setup of the child
  bool native = false;                      // a program of this machine: never behind the runner
};

// Starts `program` (behind the runner, if any, unless it is native) with its output going to the
// capture directory.
inline pid_t Start(const Sandbox &box, const std::string &program,
                   const std::vector<std::string> &args, const RunOptions &options = {}) {
  ChildSetup setup;
  setup.directory = box.Work() / options.directory;
  setup.stdinPath = options.input;
  setup.stdoutPath = box.Capture() / "stdout";
  setup.stderrPath = box.Capture() / "stderr";
  setup.fileSizeLimit = options.fileSizeLimit;
  setup.addressSpaceLimit = options.addressSpaceLimit;
  setup.beforeExec = options.beforeExec;
  setup.alarmSeconds = 300;
  std::vector<std::string> command;
  if (!kRunner.empty() && !options.native)
    command.push_back(kRunner);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return StartChild(command, setup);
}

// Waits for a child that Start began and collects what it wrote.
inline Result Wait(const Sandbox &box, pid_t child) {
  Result result;
  result.exitCode = WaitChild(child);
  result.out = ReadFile(box.Capture() / "stdout");
  result.err = ReadFile(box.Capture() / "stderr");
  return result;
}

inline Result RunProgram(const Sandbox &box, const std::string &program,
                         const std::vector<std::string> &args, const RunOptions &options = {}) {
  return Wait(box, Start(box, program, args, options));
}

inline Result Pack(const Sandbox &box, const std::vector<std::string> &args,
                   const RunOptions &options = {}) {
  return RunProgram(box, kPack, args, options);
}

inline std::string RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(count, '\0');
  for (char &c : bytes)
    c = static_cast<char>(generator());
  return bytes;
}

} // namespace kel::test
