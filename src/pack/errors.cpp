// kel_pack's errors in words.
#include "pack/errors.h"

#include "format/printable.h"
#include "os/process.h"

#include <cstdio>
#include <utility>

namespace kel::pack {

// The text is built once here, so what() can hand out its pointer without allocating.
PackError::PackError(std::string path, std::string cause)
    : hasPath_(true), path_(std::move(path)), cause_(std::move(cause)) {
  text_ = Shown(path_, Showing::Escaped);
  text_ += ": ";
  text_ += cause_;
}

// path_ stays empty, so it is hasPath_ and not an empty path that tells this failure concerns no
// one file.
PackError::PackError(std::string cause) : hasPath_(false), cause_(std::move(cause)) {
  text_ = cause_;
}

std::string ErrorLine(const PackError &error) {
  return "kel_pack: " + error.Text() + "\n";
}

std::size_t WriteText(std::FILE *stream, std::string_view text) {
  const os::StandardStream which =
      stream == stderr ? os::StandardStream::ErrorOutput : os::StandardStream::Output;
  if ((stream != stdout && stream != stderr) || !os::IsTextConsole(which))
    return std::fwrite(text.data(), 1, text.size(), stream);
  // Flushing first puts the buffered bytes before the console write; a failed flush or console
  // write counts as 0 bytes written.
  if (std::fflush(stream) != 0)
    return 0;
  return os::WriteConsoleText(which, text) == 0 ? text.size() : 0;
}

void Report(const PackError &error) {
  std::fflush(stdout);
  WriteText(stderr, ErrorLine(error));
}

} // namespace kel::pack
