// The message image: its layout, and the table that start-up fills from it.
#include "program/messages.h"
#include "program/runtime/format.h"

#include <cstring>
#include <gtest/gtest.h>

namespace kel {
namespace {

// Reads four bytes as little-endian, highest byte first into the shift; bytes 08 00 00 00 give 8.
std::uint32_t Word(std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | kMessageImage[offset + i];
  return value;
}

// The layout is a count of 8, then 8 offsets, then NUL-ended texts. The first text starts at 36,
// which is 4 + 8 * 4. Each next offset adds the text's size plus its NUL, so 36 + 19 + 1 = 56. The
// last text, 11 bytes and its NUL, takes the final 12 bytes.
TEST(MessageImage, HasTheCountTheOffsetsAndTheTexts) {
  EXPECT_EQ(Word(0), 8u);
  const std::uint32_t first[] = {36, 56, 76, 82, 85};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Word(4 + 4 * i), first[i]) << "message " << i;
  for (int i = 1; i < kMessageCount; ++i)
    EXPECT_EQ(Word(4 + 4 * i), Word(4 * i) + kMessageTexts[i - 1].size() + 1) << "message " << i;
  EXPECT_EQ(kMessageImage.size(), Word(4 + 4 * 7) + 12);
  EXPECT_EQ(kMessageImage.back(), 0);
}

// The banner has no fixed length. It must begin with the name and five blanks, and a non-blank
// must follow.
TEST(MessageImage, HoldsPrintableTextsOfTheStatedLengths) {
  const std::size_t lengths[] = {19, 19, 5, 2, 0, 51, 17, 11};
  for (int i = 0; i < kMessageCount; ++i) {
    if (i != MsgBanner) {
      EXPECT_EQ(kMessageTexts[i].size(), lengths[i]) << "message " << i;
    }
    for (char c : kMessageTexts[i])
      EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "message " << i;
  }
  std::string_view banner = kMessageTexts[MsgBanner];
  const std::string_view name = "Kelvora 2 resource unpacker v1.0.0";
  ASSERT_GT(banner.size(), name.size() + 5);
  EXPECT_EQ(banner.substr(0, name.size() + 5), std::string(name) + "     ");
  EXPECT_NE(banner[name.size() + 5], ' ');
}

// UnpackMessages has to run before MessageTable is read. FormatText puts its argument into the
// not-found message and leaves usage unchanged when given none.
TEST(MessageTable, PointsAtTheTextsAfterStartUp) {
  UnpackMessages();
  for (int i = 0; i < kMessageCount; ++i)
    EXPECT_EQ(std::string_view(MessageTable[i]), kMessageTexts[i]) << "message " << i;
  EXPECT_EQ(std::strlen(MessageTable[MsgExtractedOk]), 2u);
  EXPECT_EQ(std::string_view(MessageTable[MsgArchiveTitle]).back(), ' ');
  EXPECT_EQ(FormatText(MessageTable[MsgArchiveNotFound], {"data\\*.dat"}),
            "File data\\*.dat not found");
  EXPECT_EQ(FormatText(MessageTable[MsgUsage], {}), MessageTable[MsgUsage]);
}

} // namespace
} // namespace kel
