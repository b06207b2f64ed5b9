// A one-line progress bar with percent and rate, redrawn in place.
//
// Made only when its stream is a terminal; the engine is handed no observer
// otherwise, so an unseen bar costs nothing.
#ifndef KARVE_CLI_PROGRESS_BAR_H_
#define KARVE_CLI_PROGRESS_BAR_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "engine/owner.h"

namespace karve::cli {

class ProgressBar final : public ProgressObserver {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressBar(std::FILE* out, std::function<Clock::time_point()> now = Clock::now);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  bool OnProgress(std::uint64_t done, std::uint64_t total) override;
  // Ends the bar's line, if one was drawn, so the next text starts afresh.
  void Finish();

 private:
  std::FILE* out_;
  std::function<Clock::time_point()> now_;
  Clock::time_point start_;
  Clock::time_point last_draw_;
  bool drawn_ = false;
};

// "812.3 MiB/s", "0 B/s": a rate in binary units with one decimal.
std::string FormatRate(double bytes_per_second);

}  // namespace karve::cli

#endif  // KARVE_CLI_PROGRESS_BAR_H_
