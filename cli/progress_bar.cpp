#include "cli/progress_bar.h"

#include <utility>

namespace karve::cli {
namespace {

constexpr int kBarWidth = 30;
// Windows finish far faster than a terminal can show; redraw a few times a
// second at most, and always at the end.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::function<Clock::time_point()> now)
    : out_(out), now_(std::move(now)), start_(now_()), last_draw_(start_) {}

bool ProgressBar::OnProgress(std::uint64_t done, std::uint64_t total) {
  const Clock::time_point now = now_();
  if (drawn_ && done < total && now - last_draw_ < kRedrawInterval) return true;
  last_draw_ = now;
  drawn_ = true;

  const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(fraction * kBarWidth);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;

  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  // Trailing spaces wipe what a longer rate left behind on the line.
  std::fprintf(out_, "\r[%s] %3d%%  %s    ", bar, static_cast<int>(fraction * 100),
               FormatRate(rate).c_str());
  std::fflush(out_);
  return true;
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
}

std::string FormatRate(double bytes_per_second) {
  static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  std::size_t unit = 0;
  while (bytes_per_second >= 1024.0 && unit + 1 < std::size(kUnits)) {
    bytes_per_second /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f %s", bytes_per_second, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes_per_second, kUnits[unit]);
  return text;
}

}  // namespace karve::cli
