// The progress line of kel_pack's long commands (create, update, delete, extract): on standard
// error, rewritten in place with a carriage return, first shown once the work has taken a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kel::pack {

// The most one kernel copy is asked for, so that the progress line moves on a big member.
inline constexpr std::uint64_t kProgressStep = std::uint64_t{64} << 20;

// The progress line: bytes and members done, of the total.
std::string ProgressText(std::uint64_t bytesDone, std::uint64_t bytesTotal, std::size_t membersDone,
                         std::size_t membersTotal);

struct ProgressState {
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::size_t membersDone = 0;
  std::size_t membersTotal = 0;
  double seconds = 0;    // since the copy began
  bool flushing = false; // the data of a replaced archive on its way to the disk
};

// The whole progress line in at most `width` - 1 columns (the last column of a terminal may
// wrap): "kel_pack: ", the percent done, ProgressText, the rate and the time left, or "writing
// to disk" in place of the last two. What does not fit is left out, the least useful first.
std::string ProgressLine(const ProgressState &state, std::size_t width);

// The line while the work goes on. Disabled, it shows nothing, and Print only writes.
class Progress {
public:
  Progress(bool enabled, std::size_t membersTotal, std::uint64_t bytesTotal);
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;
  ~Progress();

  void AddBytes(std::uint64_t count);
  std::uint64_t BytesDone() const { return state_.bytesDone; }
  void MemberDone();
  // Writes `line` (with its line end) to `to`, standard output or standard error, above the
  // progress line, which then comes back below it. False when `to` failed.
  bool Print(std::FILE *to, const std::string &line);
  // The replaced archive's data is being made durable, which may take a while on a slow disk.
  void Flushing();
  // Leaves the last state on its line, once a line has been shown. Without it (an error ended
  // the work), the line is ended as it is.
  void Finish();

private:
  using Clock = std::chrono::steady_clock;

  void Show(bool always);

  bool enabled_;
  Clock::time_point start_;
  Clock::time_point lastShown_;
  bool shown_ = false;
  std::size_t lastWidth_ = 0;
  ProgressState state_;
};

} // namespace kel::pack
