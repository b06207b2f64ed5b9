#include "cli/progress_bar.h"

#include <algorithm>
#include <string>
#include <utility>

#include "text/progress_text.h"

namespace karve::cli {
namespace {

// Windows finish far faster than a terminal can show; redraw a few times a
// second at most, and always at the end.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

ProgressBar::ProgressBar(std::FILE* out, std::function<int()> columns,
                         std::function<Clock::time_point()> now)
    : out_(out),
      columns_(std::move(columns)),
      now_(std::move(now)),
      start_(now_()),
      last_draw_(start_) {}

void ProgressBar::Update(std::uint64_t done, std::uint64_t total) {
  const Clock::time_point now = now_();
  // A total below what is done is one not known yet (a stream): never the end.
  if (drawn_ && done != total && now - last_draw_ < kRedrawInterval) return;
  last_draw_ = now;
  drawn_ = true;
  complete_ = done >= total;
  done_ = done;

  // The last column stays empty: some terminals wrap as soon as it is written.
  const int width = std::max(columns_() - 1, 1);
  std::string line = text::ProgressLine(
      done, total, std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_), width);
  const std::size_t length = line.size();
  // Blanks wipe what a longer line left behind, within the width.
  if (last_length_ > length)
    line.append(std::min<std::size_t>(last_length_, static_cast<std::size_t>(width)) - length, ' ');
  last_length_ = length;
  std::fprintf(out_, "\r%s", line.c_str());
  std::fflush(out_);
}

void ProgressBar::Finish() {
  if (!drawn_) return;
  if (complete_) {
    // A finished run leaves what it did and how fast, not a "0:00 left" frame.
    const int width = std::max(columns_() - 1, 1);
    std::string line = text::RunSummary(
        done_, std::chrono::duration_cast<std::chrono::nanoseconds>(now_() - start_));
    if (line.size() > static_cast<std::size_t>(width)) line.resize(static_cast<std::size_t>(width));
    if (last_length_ > line.size())
      line.append(
          std::min<std::size_t>(last_length_, static_cast<std::size_t>(width)) - line.size(), ' ');
    std::fprintf(out_, "\r%s", line.c_str());
  }
  std::fputc('\n', out_);
  std::fflush(out_);
  drawn_ = false;
  last_length_ = 0;
}

}  // namespace karve::cli
