// A one-line progress bar, redrawn in place (text::ProgressLine: percent,
// bytes done of the total, rate and time left), as wide as the terminal. It
// never writes past the terminal's last column but one, so the line cannot
// wrap however narrow the window is.
#ifndef KARVE_CLI_PROGRESS_BAR_H_
#define KARVE_CLI_PROGRESS_BAR_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>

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

  // `total` below `done` (0, say) when it is not known yet: then the line
  // gives the bytes so far and the rate.
  void Update(std::uint64_t done, std::uint64_t total);
  // Ends the bar's line, if one was drawn, so the next text starts afresh;
  // after a run that reached its total, with text::RunSummary in its place.
  void Finish();

 private:
  std::FILE* out_;
  std::function<int()> columns_;
  std::function<Clock::time_point()> now_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
  std::size_t last_length_ = 0;
  bool complete_ = false;
  std::uint64_t done_ = 0;
};

}  // namespace karve::cli

#endif  // KARVE_CLI_PROGRESS_BAR_H_
