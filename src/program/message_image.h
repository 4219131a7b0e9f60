// The eight message texts and the unpacked message image built from them at compile time:
// the count 8, eight 32-bit little-endian offsets from the image's start, then the texts, each
// with its NUL, back to back. The program carries the image only in packed form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel {

enum MessageIndex : int {
  MsgBadHeader = 0,
  MsgBadDirectory = 1,
  MsgSizeMismatch = 2,
  MsgExtractedOk = 3,
  MsgBanner = 4,
  MsgUsage = 5,
  MsgArchiveNotFound = 6,
  MsgArchiveTitle = 7,
};
inline constexpr int kMessageCount = 8;

inline constexpr std::array<std::string_view, kMessageCount> kMessageTexts = {
    "Unknown file format",
    "Invalid file format",
    "Error",
    "Ok",
    "Kelvora 2 resource unpacker v1.0.0     Extracts VXBG archives.",
    "Usage : kel_unpack <resource_file> [<filemask> ...]",
    "File %s not found",
    "Processing ",
};

inline constexpr std::size_t kMessageImageHeader = 4 + 4 * kMessageCount;

constexpr std::size_t MessageImageSize() {
  std::size_t size = kMessageImageHeader;
  for (std::string_view text : kMessageTexts)
    size += text.size() + 1;
  return size;
}

constexpr std::array<std::uint8_t, MessageImageSize()> MakeMessageImage() {
  std::array<std::uint8_t, MessageImageSize()> image{};
  auto put32 = [&image](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
      image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put32(0, kMessageCount);
  std::size_t offset = kMessageImageHeader;
  for (int i = 0; i < kMessageCount; ++i) {
    put32(4 + 4 * i, static_cast<std::uint32_t>(offset));
    for (char c : kMessageTexts[i])
      image[offset++] = static_cast<std::uint8_t>(c);
    image[offset++] = 0;
  }
  return image;
}

inline constexpr auto kMessageImage = MakeMessageImage();

} // namespace kel
