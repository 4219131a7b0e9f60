// Test-only strict reader of packed streams, independent of kel::Unpack: it decodes a stream and
// reports every way in which it departs from what a well-formed stream keeps to (codes of 1 to
// 16 bits that fill their code space with at least two symbols, code-length runs that stay
// inside the table, matches that reach at most 256 bytes before the output, the stream ending
// in the byte that holds its last bit), together with the figures the tests look at.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel::test {

struct StreamAudit {
  std::string fault; // empty when the stream is well-formed
  std::vector<std::uint8_t> output;
  int blocks = 0;
  std::uint64_t matches = 0;
  int longestDistance = 0;
  std::int64_t deepestReach = 0; // lowest source position of a match, 0 = first output byte
};

namespace audit_detail {

class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint32_t Bits(int n) {
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i)
      value |= Bit() << i;
    return value;
  }
  std::uint32_t Bit() {
    if (pos_ >= bytes_.size() * 8) {
      overrun_ = true;
      return 0;
    }
    const std::uint32_t bit = (bytes_[pos_ / 8] >> (pos_ % 8)) & 1u;
    ++pos_;
    return bit;
  }
  bool Overrun() const { return overrun_; }
  std::size_t BytesUsed() const { return (pos_ + 7) / 8; }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool overrun_ = false;
};

// Canonical code of the format: lengths ascending, symbols descending within a length.
class Code {
public:
  // Empty string when the lengths form a valid code, else what is wrong with them.
  std::string Build(std::span<const std::uint8_t> lengths) {
    count_.fill(0);
    symbols_.clear();
    int used = 0;
    std::uint64_t space = 0;
    for (std::uint8_t length : lengths) {
      if (length > 16)
        return "a code length above 16";
      if (length != 0) {
        ++count_[length];
        ++used;
        space += std::uint64_t{1} << (16 - length);
      }
    }
    if (used < 2)
      return "a code with fewer than two symbols";
    if (space != 65536)
      return "a code that does not fill its code space";
    for (int length = 1; length <= 16; ++length)
      for (int s = static_cast<int>(lengths.size()) - 1; s >= 0; --s)
        if (lengths[s] == length)
          symbols_.push_back(s);
    return {};
  }
  int Decode(Reader &in) const {
    std::uint32_t code = 0;
    std::uint32_t first = 0;
    std::size_t index = 0;
    for (int length = 1; length <= 16; ++length) {
      code = code << 1 | in.Bit();
      if (code - first < count_[length])
        return symbols_[index + (code - first)];
      index += count_[length];
      first = (first + count_[length]) << 1;
    }
    return -1;
  }

private:
  std::array<std::uint32_t, 17> count_{};
  std::vector<int> symbols_;
};

inline std::string ReadTable(Reader &in, int symbolCount, Code &code) {
  std::array<std::uint8_t, 19> codeLenLengths{};
  const std::uint32_t codeLenTrailing = in.Bits(5);
  if (codeLenTrailing >= 19)
    return "a code-length count of 19 or more";
  for (std::uint32_t s = 0; s < 19 - codeLenTrailing; ++s) {
    std::uint32_t length = in.Bits(3);
    if (length == 7)
      while (in.Bit() == 1 && !in.Overrun())
        ++length;
    if (length > 16)
      return "a code-length-code length above 16";
    codeLenLengths[s] = static_cast<std::uint8_t>(length);
  }
  Code codeLenCode;
  if (std::string fault = codeLenCode.Build(codeLenLengths); !fault.empty())
    return "code-length code: " + fault;
  const std::uint32_t trailing = in.Bits(9);
  if (trailing >= static_cast<std::uint32_t>(symbolCount))
    return "a trailing-zero count that covers the whole table";
  std::vector<std::uint8_t> lengths(symbolCount, 0);
  const int sent = symbolCount - static_cast<int>(trailing);
  for (int i = 0; i < sent;) {
    const int c = codeLenCode.Decode(in);
    int zeros = 0;
    if (c < 0)
      return "a code-length symbol without a code";
    if (c >= 3)
      lengths[i++] = static_cast<std::uint8_t>(c - 2);
    else
      zeros = c == 0   ? 1
              : c == 1 ? static_cast<int>(in.Bits(4)) + 3
                       : static_cast<int>(in.Bits(9)) + 20;
    if (i + zeros > sent)
      return "a zero run past the lengths sent";
    i += zeros;
  }
  return code.Build(lengths);
}

} // namespace audit_detail

inline StreamAudit AuditStream(std::span<const std::uint8_t> stream) {
  using namespace audit_detail;
  StreamAudit audit;
  Reader in(stream);
  std::vector<std::uint8_t> window(256, 0); // the decoder's zero bytes before the output
  auto decode = [&]() -> std::string {
    in.Bit();
    Code litDist;
    Code matchLen;
    for (bool last = false; !last;) {
      ++audit.blocks;
      if (std::string fault = ReadTable(in, 272, litDist); !fault.empty())
        return "literal/distance table: " + fault;
      if (std::string fault = ReadTable(in, 254, matchLen); !fault.empty())
        return "match length table: " + fault;
      while (!in.Overrun()) {
        const int s = litDist.Decode(in);
        if (s < 256) {
          window.push_back(static_cast<std::uint8_t>(s));
          continue;
        }
        const int c = s - 256;
        std::uint32_t distance = static_cast<std::uint32_t>(c) + 1;
        if (c >= 2) {
          const std::uint32_t extra = in.Bits(c - 1);
          if (extra == 0x3FFF)
            break; // end-of-block marker
          distance = (1u << (c - 1)) + extra + 1;
        }
        const int length = matchLen.Decode(in) + 3;
        const auto source = static_cast<std::int64_t>(window.size()) - distance;
        if (source < 0)
          return "a match reaching more than 256 bytes before the output";
        ++audit.matches;
        audit.longestDistance = std::max(audit.longestDistance, static_cast<int>(distance));
        audit.deepestReach = std::min(audit.deepestReach, source - 256);
        for (int i = 0; i < length; ++i) // overlapping copies repeat what they just wrote
          window.push_back(window[static_cast<std::size_t>(source) + i]);
      }
      last = in.Bit() == 1;
    }
    return {};
  };
  audit.fault = decode();
  // Bits read past the end mean nothing, so running out of them outranks whatever they caused.
  if (in.Overrun())
    audit.fault = "the stream ends before its last bit";
  else if (audit.fault.empty() && in.BytesUsed() != stream.size())
    audit.fault = "bytes after the one that holds the last bit";
  audit.output.assign(window.begin() + 256, window.end());
  return audit;
}

} // namespace kel::test
