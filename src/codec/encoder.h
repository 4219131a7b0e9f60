// Encoder for the packed stream format that kel::Unpack decodes: LZ77 matches found with hash
// chains, chosen by a greedy, lazy or iterated optimal parse, coded with per-block Huffman codes,
// blocks ended where the symbol statistics change. kel_codec encodes with it, and
// make_packed_messages makes the packed message image with it at build time; kel_unpack, which only
// decodes, never calls it.
#pragma once

#include "codec/encoder_options.h"
#include "codec/stream_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kel {

namespace encoder {
struct SegmentWork;
}

// Compresses `input` into one complete stream: first bit, one or more blocks, and the last-block
// bit in the stream's last byte, with no byte after it. Any input size, including 0.
std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input,
                                       const EncoderOptions &options);

// Makes the same stream from input that arrives in parts, in bounded memory: it holds `threads`
// segments of input (1 MiB each), the 32 KiB before them and the 256 bytes after them, and hands
// back the stream's bytes as they are completed. However the input is cut into parts, the stream
// is byte for byte the one EncodeStream makes of the whole.
class StreamEncoder {
public:
  explicit StreamEncoder(const EncoderOptions &options = {});
  ~StreamEncoder();
  // Takes the next part of the input; returns the stream bytes completed so far.
  std::vector<std::uint8_t> Add(std::span<const std::uint8_t> part);
  // Codes the rest of the input and ends the stream; returns the remaining stream bytes. Nothing
  // may be added afterwards.
  std::vector<std::uint8_t> Finish();

private:
  // Codes `count` segments after the history, the last of them `lastLength` long; `last` when
  // they end the input.
  void EncodeSegments(std::size_t count, std::size_t lastLength, bool last);

  EncoderOptions options_;
  // The history that matches may reach (the decoder's 256 zero bytes at first, then the latest
  // coded input), followed by the input not yet coded.
  std::vector<std::uint8_t> data_;
  std::size_t historySize_;
  encoder::BitWriter out_;
  // Each thread's tables and buffers, kept from one call of EncodeSegments to the next.
  std::vector<std::unique_ptr<encoder::SegmentWork>> work_;
};

} // namespace kel
