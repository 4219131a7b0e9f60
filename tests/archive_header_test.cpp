// CheckHeader: the one check of an archive's header that kel_unpack and kel_pack both read through.
#include "format/archive_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kel {
namespace {

// The cases below take what this writes as 8 bytes, the magic and then the length: "VXBH" plus its
// last four bytes makes a whole header, and Header(10) fills a file of 18 bytes exactly.
std::string Header(std::uint32_t directoryLength) {
  std::string out;
  PutHeader(out, directoryLength);
  return out;
}

// A missing fileSize stands for input of unknown size, as from a pipe, so no past-the-end check
// applies. The length is read as a signed 32-bit value: 0x80000000 gives INT32_MIN, which is
// refused even in a 100-byte file.
TEST(CheckHeader, NamesTheFirstFaultOfTheHeader) {
  const struct {
    const char *name;
    std::string bytes;
    std::optional<std::uint64_t> fileSize;
    HeaderFault fault;
    std::int32_t directoryLength;
  } kCases[] = {
      {"an empty file", "", 0, HeaderFault::TooShort, 0},
      {"the magic alone", "VXBG", 4, HeaderFault::TooShort, 0},
      {"seven bytes", Header(0).substr(0, 7), std::nullopt, HeaderFault::TooShort, 0},
      {"another magic", "VXBH" + Header(0).substr(4), 8, HeaderFault::NoMagic, 0},
      {"the magic in lower case", "vxbg" + Header(0).substr(4), 8, HeaderFault::NoMagic, 0},
      {"no directory", Header(0), 8, HeaderFault::None, 0},
      {"a directory that fills the file", Header(10), 18, HeaderFault::None, 10},
      {"one byte past the end", Header(11), 18, HeaderFault::DirectoryPastEnd, 11},
      {"any length from a pipe", Header(0x7FFFFFFF), std::nullopt, HeaderFault::None, 0x7FFFFFFF},
      {"a negative length", Header(0x80000000), 100, HeaderFault::NegativeDirectory, INT32_MIN},
      {"minus one from a pipe", Header(0xFFFFFFFF), std::nullopt, HeaderFault::NegativeDirectory,
       -1},
      {"a file shorter than the header it gave", Header(0), 7, HeaderFault::DirectoryPastEnd, 0},
  };
  for (const auto &c : kCases) {
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(c.bytes.data());
    const HeaderCheck check = CheckHeader(bytes, c.bytes.size(), c.fileSize);
    EXPECT_EQ(check.fault, c.fault) << c.name;
    // TooShort and NoMagic stop before the length is read, so only the other faults are checked
    // for it.
    if (c.fault != HeaderFault::TooShort && c.fault != HeaderFault::NoMagic) {
      EXPECT_EQ(check.directoryLength, c.directoryLength) << c.name;
    }
  }
}

// Four bytes are needed and compared exactly: three bytes are refused, and a swapped order fails
// too.
TEST(BeginsWithMagic, WantsTheFourBytesOfVxbg) {
  const auto *bytes = reinterpret_cast<const std::uint8_t *>("VXBGrest");
  EXPECT_TRUE(BeginsWithMagic(bytes, 4));
  EXPECT_TRUE(BeginsWithMagic(bytes, 8));
  EXPECT_FALSE(BeginsWithMagic(bytes, 3));
  EXPECT_FALSE(BeginsWithMagic(reinterpret_cast<const std::uint8_t *>("XVBG"), 4));
}

} // namespace
} // namespace kel
