// Texts the dialog words itself: the line that names a failure's file and
// cause, and the progress window's line of amounts, rate and time left, with
// the rule for when that window hears of a run.
#ifndef KARVE_APP_STATUS_TEXT_H_
#define KARVE_APP_STATUS_TEXT_H_

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "app/dlg_string.h"
#include "engine/owner.h"

namespace karve::app {

// A path as text, whatever bytes or code units it holds: on Linux a name that
// is not UTF-8 gets U+FFFD for each bad byte; nothing throws.
DlgString PathText(const std::filesystem::path& path);
// The reverse for a path typed, pasted or chosen: on Linux a lone surrogate
// becomes U+FFFD, where std::filesystem::path would throw.
std::filesystem::path TextPath(const DlgString& text);

// "'PATH': <the system's description of the code> (WHAT)", the command
// line's second line, quoted as it quotes: an empty name shows as '', a
// quote inside as '\'', a control character as $'\n' or $'\ooo', so the
// line stays one line and the name can be pasted into a shell.
DlgString FailureDetailText(const karve::FailureDetail& detail);

// "512 B", "1.0 KiB", "120.0 MiB", "16.0 EiB": binary units, one decimal.
DlgString ByteSizeText(std::uint64_t bytes);
// Whole seconds, rounded up: "12 s", "3 min 5 s", "2 h 7 min".
DlgString DurationText(std::chrono::seconds duration);
// "120.0 MiB of 1.0 GiB, 85.3 MiB/s, 12 s left". Rate and time left come
// once there is something to measure them by: some bytes and some time.
DlgString ProgressDetailText(std::uint64_t done, std::uint64_t total,
                             std::chrono::nanoseconds elapsed);

// Whole percent of `total` done, rounded down; 100 when there is nothing to do.
int PercentDone(std::uint64_t done, std::uint64_t total);

// When the progress window hears of a run: at each new whole percent, and
// while the percent stands still at least every `every`, so a long run
// keeps repainting and its Cancel button keeps answering.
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

#endif  // KARVE_APP_STATUS_TEXT_H_
