// kel_pack's errors in words.
#include "pack/errors.h"

#include "pack/names.h"

#include <cstdio>
#include <utility>

namespace kel::pack {

PackError::PackError(std::string path, std::string cause)
    : hasPath_(true), path_(std::move(path)), cause_(std::move(cause)) {
  text_ = Shown(path_);
  text_ += ": ";
  text_ += cause_;
}

PackError::PackError(std::string cause) : hasPath_(false), cause_(std::move(cause)) {
  text_ = cause_;
}

std::string ErrorLine(const PackError &error) {
  return "kel_pack: " + error.Text() + "\n";
}

void Report(const PackError &error) {
  std::fflush(stdout);
  const std::string line = ErrorLine(error);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace kel::pack
