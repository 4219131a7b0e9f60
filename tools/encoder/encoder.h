// Encoder for the packed stream format that kel::Unpack decodes: LZ77 matches found with hash
// chains, chosen by an iterated optimal parse, coded with per-block Huffman codes, blocks ended
// where the symbol statistics change. A build-time and developer tool; kel_unpack never links it.
#pragma once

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

} // namespace kel
