#include "cli/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace karve::cli {
namespace {

// Below this the bar says nothing a percentage does not.
constexpr int kMinBarCells = 10;
constexpr int kMaxBarCells = 40;
// Windows finish far faster than a terminal can show; redraw a few times a
// second at most, and always at the end.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string WithUnit(double value, const char* const* units, std::size_t count) {
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < count) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::function<int()> columns,
                         std::function<Clock::time_point()> now)
    : out_(out), columns_(std::move(columns)), now_(std::move(now)), start_(now_()),
      last_draw_(start_) {}

void ProgressBar::Update(std::uint64_t done, std::uint64_t total) {
  const Clock::time_point now = now_();
  if (drawn_ && done < total && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  drawn_ = true;

  // The last column stays empty: some terminals wrap as soon as it is written.
  const int width = std::max(columns_() - 1, 1);
  std::string line =
      ProgressLine(done, total, std::chrono::duration<double>(now - start_).count(), width);
  const std::size_t length = line.size();
  // Blanks wipe what a longer line left behind, within the width.
  if (last_length_ > length)
    line.append(std::min<std::size_t>(last_length_, static_cast<std::size_t>(width)) - length,
                ' ');
  last_length_ = length;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
  last_length_ = 0;
}

std::string ProgressLine(std::uint64_t done, std::uint64_t total, double seconds, int width) {
  const double fraction =
      total == 0 ? 1.0 : static_cast<double>(std::min(done, total)) / static_cast<double>(total);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  const double left = rate > 0 ? static_cast<double>(total - std::min(done, total)) / rate : -1;

  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
  // In the order they give way when the line is too narrow: last first.
  const std::vector<std::string> fields = {percent,
                                           FormatBytes(done) + " / " + FormatBytes(total),
                                           FormatRate(rate), FormatDuration(left) + " left"};
  for (std::size_t kept = fields.size(); kept > 0; --kept) {
    std::string text;
    for (std::size_t i = 0; i < kept; ++i) text += (i ? "  " : "") + fields[i];
    const int cells =
        std::min(kMaxBarCells, width - static_cast<int>(text.size()) - 3);  // "[", "] "
    if (cells < kMinBarCells) continue;
    const int filled = static_cast<int>(fraction * cells);
    // Appended piece by piece: GCC 12 takes "literal" + temporary for an
    // overlapping copy (-Wrestrict) in optimised builds.
    std::string line = "[";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(cells - filled), '.');
    line += "] ";
    line += text;
    return line;
  }
  // Too narrow for any bar: the figures alone, as many as fit.
  std::string text = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (static_cast<int>(text.size() + 2 + fields[i].size()) > width) break;
    text += "  " + fields[i];
  }
  if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
  return text;
}

std::string FormatRate(double bytes_per_second) {
  static constexpr const char* kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s", "TiB/s"};
  return WithUnit(bytes_per_second, kUnits, std::size(kUnits));
}

std::string FormatBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  return WithUnit(static_cast<double>(bytes), kUnits, std::size(kUnits));
}

std::string FormatDuration(double seconds) {
  if (!(seconds >= 0) || seconds > 359999 * 1.0) return "--:--";
  const auto whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace karve::cli
