// Writes the seed corpora of the fuzz targets, made with the project's own archive builder and
// encoder: make_seeds <fuzz/corpus directory>.
#include "../tests/archive_builder.h"
#include "codec/encoder.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kel::test::Archive;
using kel::test::Entry;
using kel::test::Le32;

namespace {

// Creates the directory on every call, so a corpus folder needs no setup beforehand, and replaces
// any file of the same name.
void Put(const fs::path &dir, const std::string &name, const std::string &bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

// Uses the encoder's default options, as no level is passed; the bytes of the stream are copied
// into a string so that Put can write them.
std::string Encoded(const std::string &text) {
  auto stream =
      kel::EncodeStream({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
  return std::string(stream.begin(), stream.end());
}

} // namespace

int main(int argc, char **argv) {
  // Returns 64 unless exactly one argument, the corpus directory, is given.
  if (argc != 2)
    return 64;
  const fs::path root = argv[1];

  const fs::path archive = root / "archive";
  Put(archive, "sound", Archive({{"readme.txt", "hello\n"}, {"logo.bmp", "BM"}, {"empty", ""}}));
  Put(archive, "subdirectory", Archive({{"sub/inner.txt", "x"}, {"sub\\other.txt", "y"}}));
  Put(archive, "unsafe", Archive({{"../up", "u"}, {"/abs", "a"}, {"C:drive", "c"}, {"ok", "k"}}));
  // The name a.dat is the file the archive target writes its input to, so extraction would meet
  // the archive itself.
  Put(archive, "self", Archive({{"a.dat", "self"}}));
  Put(archive, "cut", Archive(Entry("cut.bin", 100), "short"));
  Put(archive, "negative", Archive(Entry("neg", -1)));
  Put(archive, "bad_entry", Archive(Entry("ok", 1) + "noNUL", "K"));
  // The header is written by hand: the same four leading bytes as the other archives, the largest
  // positive 32-bit value after them, and a single entry.
  Put(archive, "huge_directory", "VXBG" + Le32(0x7FFFFFFF) + Entry("a", 0));
  // Differs from the other archives only in the last of the four leading bytes.
  Put(archive, "bad_magic", "VXBH" + Le32(0));
  // These names are the links the archive target plants in its scratch directory, with both '/'
  // and '\' as separators.
  Put(archive, "links",
      Archive({{"lnk", "l"},
               {"dirlink/x", "d"},
               {"dangle", "g"},
               {"hard", "h"},
               {"sub/up/x", "u"},
               {"sub\\up\\y", "v"}}));

  const std::string text = "The quick brown fox jumps over the lazy dog. The quick brown fox.\n";
  std::string binary;
  // Cycles through the residues 0 to 250; for example i = 1 gives 7919 % 251 = 138.
  for (int i = 0; i < 3000; ++i)
    binary += static_cast<char>((i * 7919) % 251);
  // 300 + 40000 + 4 = 40304 bytes, with long runs of a single byte.
  const std::string runs = std::string(300, 'a') + std::string(40000, 'b') + "tail";

  const fs::path unpack = root / "unpack";
  const fs::path roundtrip = root / "roundtrip";
  int n = 0;
  for (const std::string &input : {std::string(), std::string("abc"), text, binary, runs}) {
    std::string stream = Encoded(input);
    // The first byte of an unpack input picks the delivery chunk: whole, 2 bytes, 3 bytes.
    Put(unpack, "stream" + std::to_string(n) + "_whole", std::string(1, '\0') + stream);
    Put(unpack, "stream" + std::to_string(n) + "_by2", std::string(1, '\1') + stream);
    // Keeps the first half of the stream, so a 10-byte stream becomes 5 bytes after the chunk
    // byte.
    Put(unpack, "stream" + std::to_string(n) + "_cut",
        std::string(1, '\2') + stream.substr(0, stream.size() / 2));
    // The round-trip target looks at no more than its first 4096 bytes.
    Put(roundtrip, "input" + std::to_string(n), input.substr(0, 4096));
    ++n;
  }

  const fs::path mask = root / "mask";
  // Each seed is the name, a NUL, then the mask, the layout the mask target splits at its first
  // NUL.
  const std::pair<const char *, const char *> pairs[] = {
      {"README.TXT", "*.*"}, {"DATABASE.BIN", "DATA.*"}, {"A.B.TXT", "*.TXT"},
      {"README.", "*.?"},    {"R.README", "README"},     {"a*b?.c.d", "?*?.*?*"},
  };
  n = 0;
  for (auto [name, m] : pairs)
    Put(mask, "pair" + std::to_string(n++), std::string(name) + '\0' + m);
  return 0;
}
