#include "text/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "text/file_names.h"
#include "text/sizes.h"

namespace karve::text {
namespace {

constexpr auto kFirstMeasure = std::chrono::milliseconds(500);
constexpr long double kMostSecondsLeft = 3600.0L * 999;

// Below this the bar says nothing a percentage does not.
constexpr int kMinBarCells = 10;
// The widest each figure of the bar's line gets: "1023.9 MiB", "1023.9
// MiB/s", "99:59:59".
constexpr std::size_t kSizeWidth = 10;
constexpr std::size_t kRateWidth = 12;
constexpr std::size_t kClockWidth = 8;

std::string PadLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string Detail(std::uint64_t done, std::uint64_t total, const ProgressFigures& figures) {
  std::string text = ByteSize(done) + " of " + ByteSize(total);
  if (figures.bytes_per_second && figures.left)
    text +=
        ", " + ByteRate(*figures.bytes_per_second) + ", " + DurationWords(*figures.left) + " left";
  return text;
}

}  // namespace

int PercentDone(std::uint64_t done, std::uint64_t total) {
  if (total == 0 || done >= total) return 100;
  return static_cast<int>(static_cast<long double>(done) * 100 / total);
}

std::string PercentText(int percent) { return std::to_string(percent) + "%"; }

ProgressFigures MeasureProgress(std::uint64_t done, std::uint64_t total,
                                std::chrono::nanoseconds elapsed) {
  ProgressFigures figures;
  figures.percent = PercentDone(done, total);
  if (done == 0 || elapsed < kFirstMeasure) return figures;
  const long double seconds = std::chrono::duration<long double>(elapsed).count();
  const long double rate = static_cast<long double>(done) / seconds;
  const long double left_bytes = done < total ? static_cast<long double>(total - done) : 0;
  const long double left = std::min(std::ceil(left_bytes / rate), kMostSecondsLeft);
  figures.bytes_per_second = static_cast<double>(rate);
  figures.left = std::chrono::seconds(static_cast<std::int64_t>(left));
  return figures;
}

std::string DurationWords(std::chrono::seconds duration) {
  const std::uint64_t s = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

std::string DurationClock(double seconds) {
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

std::string ProgressDetail(std::uint64_t done, std::uint64_t total,
                           std::chrono::nanoseconds elapsed) {
  return Detail(done, total, MeasureProgress(done, total, elapsed));
}

std::string WidestProgressDetail() {
  // 1023.9 MiB, the widest figure below 1 GiB, and 59 min 59 s.
  constexpr std::uint64_t kWidest = (1024ull << 20) - (1ull << 20) / 10;
  ProgressFigures figures;
  figures.bytes_per_second = static_cast<double>(kWidest);
  figures.left = std::chrono::seconds(3599);
  return Detail(kWidest, kWidest, figures);
}

std::string ProgressLine(std::uint64_t done, std::uint64_t total, std::chrono::nanoseconds elapsed,
                         int width) {
  const ProgressFigures figures = MeasureProgress(done, total, elapsed);
  const std::string rate = PadLeft(
      figures.bytes_per_second ? ByteRate(*figures.bytes_per_second) : "-- B/s", kRateWidth);
  if (done > total) {
    // The total is not known yet (a stream): what came and how fast.
    std::string text = PadLeft(ByteSize(done), kSizeWidth) + "  " + rate;
    if (static_cast<int>(text.size()) > width)
      text.resize(static_cast<std::size_t>(std::max(width, 0)));
    return text;
  }
  // Each field at its widest, so the bar keeps its length while the figures
  // change. Listed in the order they give way when the line is too narrow:
  // the time left first, then the byte counts; the rate and the percent stay
  // while there is room for them.
  struct Field {
    std::string text;
    int keep;  // the higher, the longer it stays
  };
  const std::vector<Field> fields = {
      {PadLeft(PercentText(figures.percent), 4), 3},
      {PadLeft(ByteSize(done), kSizeWidth) + " / " + ByteSize(total), 1},
      {rate, 2},
      {PadLeft(DurationClock(figures.left ? static_cast<double>(figures.left->count()) : -1),
               kClockWidth) +
           " left",
       0},
  };
  const auto join = [&](int least_kept) {
    std::string text;
    for (const Field& f : fields) {
      if (f.keep < least_kept) continue;
      if (!text.empty()) text += "  ";
      text += f.text;
    }
    return text;
  };
  for (int least_kept = 0; least_kept <= 3; ++least_kept) {
    const std::string text = join(least_kept);
    const int cells = width - static_cast<int>(text.size()) - 3;  // "[", "] "
    if (cells < kMinBarCells) continue;
    const int filled = cells * figures.percent / 100;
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
  for (int least_kept = 0; least_kept <= 3; ++least_kept) {
    const std::string text = join(least_kept);
    if (static_cast<int>(text.size()) <= width) return text;
  }
  std::string text = fields[0].text;
  text.resize(static_cast<std::size_t>(std::clamp(width, 0, static_cast<int>(text.size()))));
  return text;
}

std::string RunSummary(std::uint64_t bytes, std::chrono::nanoseconds elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string text = ByteSize(bytes) + " in ";
  if (seconds < 59.95) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", seconds < 0 ? 0.0 : seconds);
    text += buffer;
  } else {
    text += DurationWords(std::chrono::seconds(static_cast<std::int64_t>(seconds + 0.5)));
  }
  if (seconds > 0) text += ", " + ByteRate(static_cast<double>(bytes) / seconds);
  return text;
}

std::string WaitingForSetText(const std::filesystem::path& set) {
  return "waiting for another Karve working on " + QuotePath(set);
}

std::string UnlockedSetText(const std::filesystem::path& set) {
  return "reading " + QuotePath(set) + " without its lock: it lies on a read-only medium";
}

}  // namespace karve::text
