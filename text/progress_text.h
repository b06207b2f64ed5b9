// How far a run is, in the figures both front ends show: percent done, the
// rate and the time left, measured one way; then worded for the dialog's
// progress window and for the command line's bar.
#ifndef KARVE_TEXT_PROGRESS_TEXT_H_
#define KARVE_TEXT_PROGRESS_TEXT_H_

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace karve::text {

// Whole percent of `total` done, rounded down; 100 when there is nothing to do.
int PercentDone(std::uint64_t done, std::uint64_t total);
// "42%".
std::string PercentText(int percent);

struct ProgressFigures {
  int percent = 0;
  // Once there is something to measure them by: some bytes done and half a
  // second gone (a rate from the first few milliseconds says little).
  std::optional<double> bytes_per_second;
  // Rounded up, so 0 s only at the end; held at 999 hours.
  std::optional<std::chrono::seconds> left;
};
ProgressFigures MeasureProgress(std::uint64_t done, std::uint64_t total,
                                std::chrono::nanoseconds elapsed);

// "12 s", "3 min 5 s", "2 h 7 min"; below zero reads as 0 s.
std::string DurationWords(std::chrono::seconds duration);
// "0:07", "12:34", "3:02:09", rounded up to whole seconds; "--:--" when
// unknown (below zero) or past 99:59:59.
std::string DurationClock(double seconds);

// The progress window's line: "120.0 MiB of 1.0 GiB, 85.3 MiB/s, 12 s left",
// the rate and time left once measured.
std::string ProgressDetail(std::uint64_t done, std::uint64_t total,
                           std::chrono::nanoseconds elapsed);
// That line at the widest a run of up to 1 GiB and an hour shows it, for a
// window to size itself by.
std::string WidestProgressDetail();

// The command line's bar: "[#####.....]  50%     1.5 MiB / 3.0 MiB
// 9.0 MiB/s      0:01 left", exactly `width` characters while they fit: each
// figure is padded to its widest, so the bar keeps its length as they change,
// and the bar takes the rest of the width. What does not fit is left out:
// the time left first, then the byte counts, so the rate stays down to about
// 30 columns; the percent stays while there is room for it. With `done`
// above `total` (a total not known yet), only the bytes so far and the rate.
std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::nanoseconds elapsed,
                         int width);

// While another run holds the set named after `set`: "waiting for another
// Karve working on 'F'", the name quoted as everywhere else.
std::string WaitingForSetText(const std::filesystem::path& set);
// "reading 'F' without its lock: it lies on a read-only medium"
std::string UnlockedSetText(const std::filesystem::path& set);

// The line a finished run leaves: "1.0 GiB in 0.8 s, 1.3 GiB/s"; seconds
// with one decimal below a minute, then as DurationWords; no rate when no
// time could be measured.
std::string RunSummary(std::uint64_t bytes, std::chrono::nanoseconds elapsed);

}  // namespace karve::text

#endif  // KARVE_TEXT_PROGRESS_TEXT_H_
