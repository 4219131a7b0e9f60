// kel_pack's diagnostics in words, and the one place they are written.
#include "pack/diagnostics.h"

#include "format/printable.h"
#include "os/process.h"
#include "pack/progress.h"

#include <cstdio>
#include <utility>

namespace kel::pack {

// Only a Warning gets the "warning: " prefix, so Error, Note and Summary lines differ only in
// their text; for example, Note("done") gives "kel_pack: done\n".
std::string Diagnostic::Text() const {
  return path ? Shown(*path, Showing::Escaped) + ": " + text : text;
}

Diagnostic ErrorAt(std::string path, std::string text) {
  return {DiagnosticKind::Error, std::move(path), std::move(text)};
}

Diagnostic Note(std::string text) {
  return {DiagnosticKind::Note, std::nullopt, std::move(text)};
}

std::string MessageLine(const Diagnostic &diagnostic) {
  const char *warning = diagnostic.kind == DiagnosticKind::Warning ? "warning: " : "";
  return "kel_pack: " + std::string(warning) + diagnostic.Text() + "\n";
}

PackError::PackError(std::string path, std::string cause)
    : PackError(ErrorAt(std::move(path), std::move(cause))) {}

PackError::PackError(std::string cause)
    : PackError(Diagnostic{DiagnosticKind::Error, std::nullopt, std::move(cause)}) {}

// error_ is declared before text_, so it is moved in first and text_ is built from the moved-in
// copy; swapping the declarations would read error_ before it is built.
PackError::PackError(Diagnostic error) : error_(std::move(error)), text_(error_.Text()) {}

// Only errors are counted, so warnings, notes and summaries never change the exit status drawn
// from Errors().
void Diagnostics::Count(const Diagnostic &diagnostic) {
  if (diagnostic.kind == DiagnosticKind::Error)
    ++errors_;
}

void Diagnostics::Report(const Diagnostic &diagnostic) {
  Count(diagnostic);
  // Flushing standard output first puts the line after the results already printed when both
  // streams share a terminal.
  std::fflush(stdout);
  WriteText(stderr, MessageLine(diagnostic));
}

void Diagnostics::ReportAbove(Progress &progress, const Diagnostic &diagnostic) {
  Count(diagnostic);
  std::fflush(stdout);
  progress.Print(stderr, MessageLine(diagnostic));
}

void Diagnostics::ReportHeld() {
  // The errors are taken out before they are written, which leaves held_ empty, and Report counts
  // each one as it goes out.
  std::vector<Diagnostic> held = std::move(held_);
  held_.clear();
  for (const Diagnostic &error : held)
    Report(error);
}

std::size_t WriteText(std::FILE *stream, std::string_view text) {
  const os::StandardStream which =
      stream == stderr ? os::StandardStream::ErrorOutput : os::StandardStream::Output;
  // A stream other than stdout or stderr, or one not on a text console, gets a plain fwrite;
  // otherwise the stream's buffer is flushed so that its bytes come before the console text.
  if ((stream != stdout && stream != stderr) || !os::IsTextConsole(which))
    return std::fwrite(text.data(), 1, text.size(), stream);
  if (std::fflush(stream) != 0)
    return 0;
  return os::WriteConsoleText(which, text) == 0 ? text.size() : 0;
}

} // namespace kel::pack
