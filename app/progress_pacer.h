// When the progress window hears of a run. Its texts (percent, amounts,
// rate, time left) are worded by text/progress_text.h, as the command
// line's bar is.
#ifndef KARVE_APP_PROGRESS_PACER_H_
#define KARVE_APP_PROGRESS_PACER_H_

#include <chrono>

namespace karve::app {

// At each new whole percent, and while the percent stands still at least
// every `every`, so a long run keeps repainting and its Cancel button keeps
// answering.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  ProgressPacer(Clock::time_point start, Clock::duration every)
      : m_last_update(start), m_every(every) {}
  // True when an update is due now; it is then counted as made.
  bool Due(int percent, Clock::time_point now);

 private:
  int m_last_percent = -1;
  Clock::time_point m_last_update;
  Clock::duration m_every;
};

}  // namespace karve::app

#endif  // KARVE_APP_PROGRESS_PACER_H_
