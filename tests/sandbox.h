// Fresh directories and child processes, for the tests that run the programs as a user does.
// Every program a test starts goes through StartChild, which puts the build's emulator
// (KEL_TEST_EMULATOR, for a build whose programs this machine cannot start directly) in front.
#pragma once

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pty.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef KEL_TEST_EMULATOR
#define KEL_TEST_EMULATOR ""
#endif

namespace kel::test {

// AddressSanitizer reserves terabytes of address space, so a test cannot limit a sanitized
// program's address space.
#if defined(__SANITIZE_ADDRESS__)
#define KEL_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_TEST_UNDER_ASAN 1
#endif
#endif
#ifdef KEL_TEST_UNDER_ASAN
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

namespace fs = std::filesystem;

inline std::string EnvOr(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The blank-separated words of `text`; none for an empty text.
inline std::vector<std::string> Words(const std::string &text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

inline std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const fs::path &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A temporary tree: `work`, where a program runs and writes, and `capture`, for its output.
// Removed with everything in it, whatever permissions a test left.
class Sandbox {
public:
  explicit Sandbox(const char *prefix = "kel_test") {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
    root_ = mkdtemp(pattern.data());
    fs::create_directory(Work());
    fs::create_directory(Capture());
  }
  ~Sandbox() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  Sandbox(const Sandbox &) = delete;
  Sandbox &operator=(const Sandbox &) = delete;

  fs::path Root() const { return root_; }
  fs::path Work() const { return root_ / "work"; }
  fs::path Capture() const { return root_ / "capture"; }

  void Put(const std::string &relative, const std::string &bytes) const {
    fs::path path = Work() / relative;
    fs::create_directories(path.parent_path());
    WriteFile(path, bytes);
  }
  std::string Get(const std::string &relative) const { return ReadFile(Work() / relative); }
  bool Has(const std::string &relative) const {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(Work() / relative, ignored));
  }
  void Link(const std::string &target, const std::string &relative) const {
    fs::create_directories((Work() / relative).parent_path());
    fs::create_symlink(target, Work() / relative);
  }
  // Every path under the work directory, so a test sees a file left behind anywhere.
  std::set<std::string> Tree() const {
    std::set<std::string> paths;
    for (const auto &entry : fs::recursive_directory_iterator(Work()))
      paths.insert(entry.path().lexically_relative(Work()).string());
    return paths;
  }

private:
  fs::path root_;
};

struct Result {
  std::string out;
  std::string err;
  int exitCode = -1;
};

// How a child process is started.
struct ChildSetup {
  fs::path directory;                       // where it runs
  fs::path stdinPath = "/dev/null";         // the file it reads as standard input
  int stdinFd = -1;                         // a descriptor instead of stdinPath
  fs::path stdoutPath, stderrPath;          // files that take its output
  int stdoutFd = -1;                        // a descriptor instead of stdoutPath
  int *terminal = nullptr;                  // if set: all three streams are a new pseudo-terminal,
                                            // whose controlling side this receives, except:
  fs::path terminalStdin, terminalStdout;   // with a terminal, these streams use files instead
  std::vector<int> closeInChild;            // descriptors the child must not keep
  rlim_t fileSizeLimit = RLIM_INFINITY;     // RLIMIT_FSIZE
  bool ignoreFileSizeSignal = false;        // SIGXFSZ ignored, so writes fail with EFBIG;
                                            // otherwise it ends the child, as by default
  rlim_t addressSpaceLimit = RLIM_INFINITY; // RLIMIT_AS (under the emulator: the program's space)
  unsigned alarmSeconds = 120;              // a hung program fails its test, not the suite
  std::function<void()> beforeExec;         // a test's own setup, run in the child last
};

// Starts `command` (its first word searched on PATH) as a child process, through the emulator
// when the build has one. The child's exit code is 126 when its streams could not be set up and
// 127 when the program could not be started.
inline pid_t StartChild(const std::vector<std::string> &command, const ChildSetup &setup) {
  std::vector<std::string> words = Words(KEL_TEST_EMULATOR);
  const bool emulated = !words.empty();
  const std::string guestSpace = std::to_string(setup.addressSpaceLimit);
  words.insert(words.end(), command.begin(), command.end());
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = setup.terminal ? forkpty(setup.terminal, nullptr, nullptr, nullptr) : fork();
  if (child != 0)
    return child;
  if (!setup.terminal) {
    int in = setup.stdinFd >= 0 ? setup.stdinFd : open(setup.stdinPath.c_str(), O_RDONLY);
    int out = setup.stdoutFd >= 0
                  ? setup.stdoutFd
                  : open(setup.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(setup.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0)
      _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (int fd : {in, out, err})
      if (fd > STDERR_FILENO)
        close(fd);
  }
  if (setup.terminal && !setup.terminalStdin.empty()) {
    int in = open(setup.terminalStdin.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0)
      _exit(126);
    close(in);
  }
  if (setup.terminal && !setup.terminalStdout.empty()) {
    int out = open(setup.terminalStdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0)
      _exit(126);
    close(out);
  }
  if (chdir(setup.directory.c_str()) != 0)
    _exit(126);
  for (int fd : setup.closeInChild)
    close(fd);
  // Whatever the test runner inherited, the program starts with the default action, as from a
  // shell: it must handle a write beyond the limit itself.
  std::signal(SIGXFSZ, setup.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
  if (setup.fileSizeLimit != RLIM_INFINITY) {
    struct rlimit limit = {setup.fileSizeLimit, setup.fileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (setup.addressSpaceLimit != RLIM_INFINITY && emulated) {
    // qemu-user reserves the whole 32-bit address space of the program when it starts, so a
    // limit on the process would bind the emulator; the program's own space is limited instead.
    setenv("QEMU_RESERVED_VA", guestSpace.c_str(), 1);
  } else if (setup.addressSpaceLimit != RLIM_INFINITY) {
    struct rlimit limit = {setup.addressSpaceLimit, setup.addressSpaceLimit};
    setrlimit(RLIMIT_AS, &limit);
  }
  alarm(setup.alarmSeconds);
  if (setup.beforeExec)
    setup.beforeExec();
  execvp(argv[0], argv.data());
  _exit(127);
}

// The command that runs the Windows program `program` (a path on this machine) behind `runner`
// (the Wine wrapper) through the command prompt, `cmd /c PROGRAM ARGUMENTS REDIRECTIONS`, so that
// the prompt opens the files of the redirections ("> log", "2> err") as it does on Windows. Wine
// shows this machine's root as drive Z:. The arguments must need no quotes.
inline std::vector<std::string> ThroughCommandPrompt(const std::string &runner,
                                                     const std::string &program,
                                                     const std::vector<std::string> &arguments) {
  std::string windowsPath = "Z:" + program;
  std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
  std::vector<std::string> command = {runner, "cmd.exe", "/c", windowsPath};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// Everything a pseudo-terminal's controlling side receives until the child has gone.
inline std::string ReadTerminal(int terminal) {
  std::string received;
  char buffer[4096];
  while (true) {
    ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return received; // EIO once the child has gone
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

// Waits for a child; its exit code, or 128 plus the signal that ended it.
inline int WaitChild(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace kel::test
