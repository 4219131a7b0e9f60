// kel_pack's one error type: the cause of a failure in words and the file it concerns, written in
// one place as "PATH: cause", the path escaped as Shown escapes it. It is thrown for a failure that
// ends a command, and it is the value of what the reader finds wrong with an archive (its damage)
// and of each refusal a command collects before it reports them all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace kel::pack {

class PackError : public std::exception {
public:
  // A failure concerning the file (the archive, the directory) at `path`, as the user named it.
  PackError(std::string path, std::string cause);
  // A failure that concerns no one file ("cannot write to standard output").
  explicit PackError(std::string cause);

  bool HasPath() const { return hasPath_; }
  const std::string &Path() const { return path_; }
  const std::string &Cause() const { return cause_; }
  // "PATH: cause", or the cause alone for a failure that concerns no one file.
  const std::string &Text() const { return text_; }
  const char *what() const noexcept override { return text_.c_str(); }

private:
  bool hasPath_;
  std::string path_;
  std::string cause_;
  std::string text_;
};

// The line that tells of `error` on standard error: "kel_pack: " and its text, with the line end.
std::string ErrorLine(const PackError &error);

// Writes `text` to `stream` (stdout or stderr) as fwrite does; on a console that takes characters
// (Windows), as the characters the names hold, after what the stream holds in its buffer. The
// count written: all of `text` unless the write failed.
std::size_t WriteText(std::FILE *stream, std::string_view text);

// Writes ErrorLine on standard error, after what the command wrote to standard output so far.
void Report(const PackError &error);

} // namespace kel::pack
