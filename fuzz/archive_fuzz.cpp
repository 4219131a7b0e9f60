// Extraction of an arbitrary archive inside a scratch directory. Beside the scratch directory lie
// a sentinel file and a sentinel directory, and inside it links lead to them (a symbolic link to
// each, a hard link of the file, a link that leads to where a new file would appear beside them):
// the target aborts if a sentinel changes, if anything new appears beside them, or if a file
// appears outside the scratch directory's tree. Run-time errors (a member that cannot be
// created, an archive cut short) are expected and end the iteration.
#include "program/extract.h"
#include "program/messages.h"
#include "program/runtime/errors.h"
#include "program/runtime/file_stream.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path Root;

// Removes the scratch tree when the fuzzer exits.
struct RemoveRoot {
  ~RemoveRoot() {
    std::error_code ignored;
    if (!Root.empty())
      fs::remove_all(Root, ignored);
  }
} Cleanup;
const std::string kSentinelText = "sentinel: must not change\n";

std::string ReadAll(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Check(bool condition) {
  if (!condition)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/kel_archive_fuzz.XXXXXX";
  Root = mkdtemp(pattern);
  fs::create_directories(Root / "scratch");
  fs::create_directories(Root / "sentinel_dir");
  std::ofstream(Root / "sentinel.txt", std::ios::binary) << kSentinelText;
  fs::current_path(Root / "scratch");
  kel::UnpackMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator(Root / "scratch"))
    fs::remove_all(entry.path(), ignored);
  fs::create_directory(Root / "scratch" / "sub"); // so that names with a directory get written
  // Ways out of the tree that extraction must neither follow nor write through.
  fs::create_symlink("../sentinel.txt", Root / "scratch" / "lnk");
  fs::create_symlink("../sentinel_dir", Root / "scratch" / "dirlink");
  fs::create_symlink("../created", Root / "scratch" / "dangle");
  fs::create_symlink("../sentinel_dir", Root / "scratch" / "sub" / "up");
  fs::create_hard_link(Root / "sentinel.txt", Root / "scratch" / "hard");
  std::ofstream(Root / "scratch" / "a.dat", std::ios::binary)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));

  const std::vector<std::string> masks = {"*.*"};
  try {
    kel::FileStream archive = kel::FileStream::OpenRead("a.dat");
    kel::ExtractArchive(archive, masks);
  } catch (const kel::RuntimeError &) {
  }

  Check(ReadAll(Root / "sentinel.txt") == kSentinelText);
  Check(fs::is_empty(Root / "sentinel_dir"));
  std::size_t besideScratch = 0;
  for (const auto &entry : fs::directory_iterator(Root)) {
    (void)entry;
    ++besideScratch;
  }
  Check(besideScratch == 3);
  for (const auto &entry : fs::recursive_directory_iterator(Root / "scratch")) {
    // A planted link may still be there, untouched; every other entry lies inside the tree.
    if (entry.is_symlink())
      continue;
    fs::path canonical = fs::weakly_canonical(entry.path());
    Check(canonical.string().rfind((Root / "scratch").string(), 0) == 0);
  }
  return 0;
}
