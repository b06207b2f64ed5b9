// A one-line progress bar, redrawn in place: percent, bytes done of the
// total, rate and time left. It never writes past the terminal's last
// column but one, so the line cannot wrap however narrow the window is;
// what does not fit is left out, the bar first shrinking, then the time
// left, the rate and the byte counts going.
#ifndef KARVE_CLI_PROGRESS_BAR_H_
#define KARVE_CLI_PROGRESS_BAR_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace karve::cli {

class ProgressBar final {
 public:
  using Clock = std::chrono::steady_clock;

  // `columns` gives the terminal's width at each redraw, so a resized window
  // is followed.
  ProgressBar(std::FILE* out, std::function<int()> columns,
              std::function<Clock::time_point()> now = Clock::now);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Update(std::uint64_t done, std::uint64_t total);
  // Ends the bar's line, if one was drawn, so the next text starts afresh.
  void Finish();

 private:
  std::FILE* out_;
  std::function<int()> columns_;
  std::function<Clock::time_point()> now_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
  std::size_t last_length_ = 0;
};

// The line for `done` of `total` after `seconds`, at most `width` characters.
std::string ProgressLine(std::uint64_t done, std::uint64_t total, double seconds, int width);

// "812.3 MiB/s", "0 B/s": a rate in binary units with one decimal.
std::string FormatRate(double bytes_per_second);
// "1023 B", "1.5 KiB", "4.0 GiB".
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "12:34", "3:02:09"; "--:--" when unknown.
std::string FormatDuration(double seconds);

}  // namespace karve::cli

#endif  // KARVE_CLI_PROGRESS_BAR_H_
