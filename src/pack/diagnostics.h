// What kel_pack tells the user besides its results: errors, warnings, notes and the summary line
// of create and update. Each is a Diagnostic (its kind, the file it concerns if any, its text),
// and every one is written by a Diagnostics, the sink a command reports to, on standard error as
// "kel_pack: [warning: ][PATH: ]text", the path escaped as Shown escapes it. The sink counts the
// errors, so that a command's exit status follows from what it reported.
#pragma once

#include <cstddef>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::pack {

class Progress;

enum class DiagnosticKind {
  Error,   // something asked for was not done; the exit status tells of it
  Warning, // done, but it matters elsewhere (a name Windows would refuse)
  Note,    // left out or changed without refusing the run (a FIFO not stored)
  Summary, // what a command did (create's "ARCHIVE: 2 members, 2 bytes")
};

struct Diagnostic {
  DiagnosticKind kind = DiagnosticKind::Error;
  std::optional<std::string> path; // the file it concerns, as the user named it
  std::string text;

  // "PATH: text", or the text alone when it concerns no one file.
  std::string Text() const;
};

Diagnostic ErrorAt(std::string path, std::string text);
Diagnostic Note(std::string text);

// The line that tells of `diagnostic` on standard error: "kel_pack: ", "warning: " for a warning,
// its Text, the line end.
std::string MessageLine(const Diagnostic &diagnostic);

// A failure that ends a command where it is found, deep in a walk, a read or a write: the error
// it carries is reported to the command's Diagnostics where the command catches it.
class PackError : public std::exception {
public:
  // A failure concerning the file (the archive, the directory) at `path`, as the user named it.
  PackError(std::string path, std::string cause);
  // A failure that concerns no one file ("cannot write to standard output").
  explicit PackError(std::string cause);
  explicit PackError(Diagnostic error);

  const Diagnostic &Error() const { return error_; }
  // "PATH: cause", or the cause alone.
  const char *what() const noexcept override { return text_.c_str(); }

private:
  Diagnostic error_;
  std::string text_;
};

// The sink of one run of kel_pack: writes each diagnostic on standard error, after what the run
// wrote to standard output so far, and counts the errors.
class Diagnostics {
public:
  void Report(const Diagnostic &diagnostic);
  void Report(const PackError &error) { Report(error.Error()); }
  void Error(std::string text) { Report({DiagnosticKind::Error, std::nullopt, std::move(text)}); }
  void Error(std::string path, std::string text) {
    Report({DiagnosticKind::Error, std::move(path), std::move(text)});
  }
  // Written above the progress line, which is drawn again below it.
  void ReportAbove(Progress &progress, const Diagnostic &diagnostic);

  // Errors found while a command's plan is made, written together once it is made
  // (ReportHeld), after the notes that the planning gave.
  void Hold(Diagnostic error) { held_.push_back(std::move(error)); }
  void Hold(const PackError &error) { held_.push_back(error.Error()); }
  void ReportHeld();

  // The count of errors reported so far.
  std::size_t Errors() const { return errors_; }

private:
  void Count(const Diagnostic &diagnostic);

  std::size_t errors_ = 0;
  std::vector<Diagnostic> held_;
};

// Writes `text` to `stream` (stdout or stderr) as fwrite does; on a console that takes characters
// (Windows), as the characters the names hold, after what the stream holds in its buffer. The
// count written: all of `text` unless the write failed.
std::size_t WriteText(std::FILE *stream, std::string_view text);

} // namespace kel::pack
