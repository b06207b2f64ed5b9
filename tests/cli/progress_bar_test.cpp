#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace karve::cli {
namespace {

using karve::testing::kMiB;


// A bar drawing into a file against a clock and a width the test sets by hand.
class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = std::fopen((dir_ / "bar").string().c_str(), "w+b"); }
  void TearDown() override { std::fclose(out_); }
  std::string Drawn() {
    std::fflush(out_);
    const auto bytes = karve::testing::ReadFile(dir_ / "bar");
    return std::string(bytes.begin(), bytes.end());
  }
  ProgressBar MakeBar() {
    return ProgressBar(out_, [this] { return columns_; }, [this] { return now_; });
  }

  karve::testing::TempDir dir_;
  ProgressBar::Clock::time_point now_{};
  int columns_ = 80;
  std::FILE* out_ = nullptr;
};

// Each redraw starts with a carriage return; what lies between two is one line.
std::vector<std::string> Redraws(const std::string& drawn) {
  std::vector<std::string> lines;
  std::size_t at = drawn.find('\r');
  while (at != std::string::npos) {
    const std::size_t next = drawn.find_first_of("\r\n", at + 1);
    lines.push_back(drawn.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = drawn.find('\r', at + 1);
  }
  return lines;
}

TEST_F(ProgressBarTest, ShowsPercentBytesRateAndTimeLeftAndRedrawsAtMostTenTimesASecond) {
  columns_ = 200;  // wide enough for the bar at its largest
  ProgressBar bar = MakeBar();
  now_ += std::chrono::seconds(2);
  bar.Update(256 * kMiB, 1024 * kMiB);
  EXPECT_NE(Drawn().find("]  25%  256.0 MiB / 1.0 GiB  128.0 MiB/s  0:06 left"), std::string::npos)
      << Drawn();

  // Too soon after the last line: skipped, unless it is the last window.
  now_ += std::chrono::milliseconds(10);
  bar.Update(512 * kMiB, 1024 * kMiB);
  EXPECT_EQ(Drawn().find(" 50%"), std::string::npos) << Drawn();
  bar.Update(1024 * kMiB, 1024 * kMiB);
  EXPECT_NE(Drawn().find("\r[" + std::string(40, '#') + "] 100%  1.0 GiB / 1.0 GiB"),
            std::string::npos)
      << Drawn();

  bar.Finish();
  EXPECT_EQ(Drawn().back(), '\n');
}

TEST_F(ProgressBarTest, NeverReachesTheLastColumnHoweverNarrowOrLongTheFigures) {
  // Widths from a sliver to a wide window, with figures of every length,
  // and a window that is made narrower while the bar runs.
  for (const int columns : {1, 2, 5, 12, 20, 40, 41, 60, 80, 250}) {
    SCOPED_TRACE(columns);
    for (const std::uint64_t total : {std::uint64_t{0}, 3 * kMiB, ~std::uint64_t{0}}) {
      const std::string line = ProgressLine(total / 3, total, 0.5, columns - 1);
      EXPECT_LE(static_cast<int>(line.size()), std::max(columns - 1, 1)) << line;
      if (columns > 4) {
        EXPECT_NE(line.find('%'), std::string::npos) << line;
      }
    }
  }
  columns_ = 120;
  ProgressBar bar = MakeBar();
  bar.Update(1, 10 * kMiB);
  columns_ = 30;
  now_ += std::chrono::seconds(1);
  bar.Update(5 * kMiB, 10 * kMiB);
  const auto lines = Redraws(Drawn());
  ASSERT_EQ(lines.size(), 2u) << Drawn();
  EXPECT_LE(lines[1].size(), 29u) << lines[1];
  EXPECT_NE(lines[1].find(" 50%"), std::string::npos) << lines[1];
}

TEST_F(ProgressBarTest, ShorterLinesWipeWhatTheLongerOneLeft) {
  ProgressBar bar = MakeBar();
  bar.Update(0, 1024 * kMiB);  // no rate yet: "--:-- left"
  const std::size_t first = Redraws(Drawn())[0].size();
  now_ += std::chrono::seconds(1);
  bar.Update(1, 1024 * kMiB);
  const auto lines = Redraws(Drawn());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GE(lines[1].size(), first);
}

TEST_F(ProgressBarTest, FinishWritesNothingWhenNothingWasDrawn) {
  ProgressBar bar = MakeBar();
  bar.Finish();
  EXPECT_EQ(Drawn(), "");
}

TEST(FormatTest, RatesBytesAndDurations) {
  EXPECT_EQ(FormatRate(0), "0 B/s");
  EXPECT_EQ(FormatRate(1023), "1023 B/s");
  EXPECT_EQ(FormatRate(1536), "1.5 KiB/s");
  EXPECT_EQ(FormatRate(3.0 * (1 << 30)), "3.0 GiB/s");
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(5 * kMiB + kMiB / 2), "5.5 MiB");
  EXPECT_EQ(FormatBytes(~std::uint64_t{0}), "16.0 EiB");
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(6.2), "0:07");  // rounded up: never "0:00" while work is left
  EXPECT_EQ(FormatDuration(754), "12:34");
  EXPECT_EQ(FormatDuration(3 * 3600 + 2 * 60 + 9), "3:02:09");
  EXPECT_EQ(FormatDuration(-1), "--:--");
  EXPECT_EQ(FormatDuration(1e12), "--:--");
}

}  // namespace
}  // namespace karve::cli
