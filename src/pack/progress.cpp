// The progress line: what it says, fitted to the terminal's width, and when it is shown.
#include "pack/progress.h"

#include "os/process.h"
#include "pack/diagnostics.h"

#include <iterator>

namespace kel::pack {

namespace {

// The longest time left that the line tells, in seconds.
constexpr double kLongestForecast = 100.0 * 3600;

std::string FormatBytes(std::uint64_t count) {
  if (count < 1024)
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
  static constexpr const char *kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(count) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// "M:SS", or "H:MM:SS" from an hour on.
std::string FormatDuration(std::uint64_t seconds) {
  char text[32];
  if (seconds < 3600)
    std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  return text;
}

} // namespace

std::string ProgressText(std::uint64_t bytesDone, std::uint64_t bytesTotal, std::size_t membersDone,
                         std::size_t membersTotal) {
  return FormatBytes(bytesDone) + " of " + FormatBytes(bytesTotal) + ", " +
         std::to_string(membersDone) + " of " + std::to_string(membersTotal) +
         (membersTotal == 1 ? " member" : " members");
}

std::string ProgressLine(const ProgressState &state, std::size_t width) {
  std::uint64_t percent = 100;
  if (state.bytesTotal > 0)
    percent = state.bytesDone >= state.bytesTotal
                  ? 100
                  : static_cast<std::uint64_t>(static_cast<double>(state.bytesDone) * 100 /
                                               static_cast<double>(state.bytesTotal));
  else if (state.membersTotal > 0)
    percent = state.membersDone * std::uint64_t{100} / state.membersTotal;
  const std::string percentText = std::to_string(percent) + "%";

  std::string rate;
  std::string left;
  if (state.flushing) {
    rate = "writing to disk";
  } else if (state.seconds > 0 && state.bytesDone > 0) {
    double perSecond = static_cast<double>(state.bytesDone) / state.seconds;
    rate = FormatBytes(static_cast<std::uint64_t>(perSecond)) + "/s";
    const double seconds = static_cast<double>(state.bytesTotal - state.bytesDone) / perSecond;
    // A rate that says days (a stream that has hardly begun to arrive) foretells nothing.
    if (state.bytesDone < state.bytesTotal && seconds < kLongestForecast)
      left = FormatDuration(static_cast<std::uint64_t>(seconds + 0.5)) + " left";
  }
  std::string timing = rate;
  if (!left.empty())
    timing += ", " + left;
  std::string tail = timing.empty() ? "" : ", " + timing;

  const std::string bytes = FormatBytes(state.bytesDone) + " of " + FormatBytes(state.bytesTotal);
  const std::string candidates[] = {
      "kel_pack: " + percentText + " " +
          ProgressText(state.bytesDone, state.bytesTotal, state.membersDone, state.membersTotal) +
          tail,
      "kel_pack: " + percentText + " " + bytes + tail,
      percentText + " " + bytes + tail,
      percentText + tail,
      percentText + (left.empty() ? (state.flushing ? ", " + rate : "") : ", " + left),
  };
  std::size_t room = width > 1 ? width - 1 : 0;
  for (const std::string &candidate : candidates)
    if (candidate.size() <= room)
      return candidate;
  return percentText.substr(0, room);
}

Progress::Progress(bool enabled, std::size_t membersTotal, std::uint64_t bytesTotal)
    : enabled_(enabled), start_(Clock::now()) {
  state_.membersTotal = membersTotal;
  state_.bytesTotal = bytesTotal;
}

void Progress::AddBytes(std::uint64_t count) {
  state_.bytesDone += count;
  Show(false);
}

void Progress::MemberDone() {
  ++state_.membersDone;
  Show(false);
}

bool Progress::Print(std::FILE *to, const std::string &line) {
  if (shown_) {
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(lastWidth_), "");
    std::fflush(stderr);
    lastWidth_ = 0; // the line that comes back starts on a blank one
  }
  bool written = WriteText(to, line) == line.size();
  // On the terminal the line must be out before the progress line comes back; into a file,
  // standard output keeps its buffer.
  if (shown_ || to == stderr)
    written = std::fflush(to) == 0 && written;
  if (shown_)
    Show(true);
  return written;
}

void Progress::Flushing() {
  state_.flushing = true;
  if (shown_)
    Show(true);
}

void Progress::Finish() {
  if (shown_) {
    state_.flushing = false;
    Show(true);
    std::fputc('\n', stderr);
    shown_ = false;
  }
}

Progress::~Progress() {
  // Work that ended with an error: its message begins a line of its own.
  if (shown_)
    std::fputc('\n', stderr);
}

// Work that ends within a second shows nothing; after that, a few updates a second.
void Progress::Show(bool always) {
  if (!enabled_)
    return;
  Clock::time_point now = Clock::now();
  if (!always && (now - start_ < std::chrono::seconds(1) ||
                  (shown_ && now - lastShown_ < std::chrono::milliseconds(200))))
    return;
  state_.seconds = std::chrono::duration<double>(now - start_).count();
  std::size_t columns = os::TerminalWidth(os::StandardStream::ErrorOutput);
  std::string text = ProgressLine(state_, columns == 0 ? 80 : columns);
  // A shorter line first blanks the longer one, so that no line ends in spaces.
  if (text.size() < lastWidth_)
    std::fprintf(stderr, "\r%*s", static_cast<int>(lastWidth_), "");
  lastWidth_ = text.size();
  std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
  lastShown_ = now;
}

} // namespace kel::pack
