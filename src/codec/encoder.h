// Encoder for the packed stream format that kel::Unpack decodes: LZ77 matches found with hash
// chains, chosen by an iterated optimal parse, coded with per-block Huffman codes, blocks ended
// where the symbol statistics change. kel_codec encodes with it, and make_packed_messages makes
// the packed message image with it at build time; kel_unpack, which only decodes, never calls it.
#pragma once

#include "codec/stream_writer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace kel {

struct EncoderOptions {
  // Candidates examined per position when looking for matches; more finds longer and nearer
  // matches at the price of time.
  int maxChain = 1024;
  // A match at least this long is taken without looking further, and the positions it covers
  // are not searched.
  int niceLength = 256;
  // Optimal-parse passes per block, each with the costs of the previous pass's statistics.
  int parsePasses = 3;
  // Look for block boundaries where the statistics change; off gives one block per segment.
  bool splitBlocks = true;
};

// Compresses `input` into one complete stream: first bit, one or more blocks, and the last-block
// bit in the stream's last byte, with no byte after it. Any input size, including 0.
std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input);
std::vector<std::uint8_t> EncodeStream(std::span<const std::uint8_t> input,
                                       const EncoderOptions &options);

// Makes the same stream from input that arrives in parts, in bounded memory: it holds one segment
// of input (1 MiB), the 32 KiB before it and the 256 bytes after it, and hands back the stream's
// bytes as they are completed. However the input is cut into parts, the stream is byte for byte
// the one EncodeStream makes of the whole.
class StreamEncoder {
public:
  explicit StreamEncoder(const EncoderOptions &options = {});
  // Takes the next part of the input; returns the stream bytes completed so far.
  std::vector<std::uint8_t> Add(std::span<const std::uint8_t> part);
  // Codes the rest of the input and ends the stream; returns the remaining stream bytes. Nothing
  // may be added afterwards.
  std::vector<std::uint8_t> Finish();

private:
  void EncodeSegment(std::size_t length, bool last);

  EncoderOptions options_;
  // The history that matches may reach (the decoder's 256 zero bytes at first, then the latest
  // coded input), followed by the input not yet coded.
  std::vector<std::uint8_t> data_;
  std::size_t historySize_;
  encoder::BitWriter out_;
};

} // namespace kel
