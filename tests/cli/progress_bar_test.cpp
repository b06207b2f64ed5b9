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
    return ProgressBar(
        out_, [this] { return columns_; }, [this] { return now_; });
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
  ProgressBar bar = MakeBar();
  now_ += std::chrono::seconds(2);
  bar.Update(256 * kMiB, 1024 * kMiB);
  EXPECT_NE(Drawn().find("]  25%   256.0 MiB / 1.0 GiB   128.0 MiB/s      0:06 left"),
            std::string::npos)
      << Drawn();

  // Too soon after the last line: skipped, unless it is the last window.
  now_ += std::chrono::milliseconds(10);
  bar.Update(512 * kMiB, 1024 * kMiB);
  EXPECT_EQ(Drawn().find(" 50%"), std::string::npos) << Drawn();
  bar.Update(1024 * kMiB, 1024 * kMiB);
  EXPECT_NE(Drawn().find("\r[" + std::string(21, '#') + "] 100%     1.0 GiB / 1.0 GiB"),
            std::string::npos)
      << Drawn();

  // The last frame gives way to what was done and how fast.
  bar.Finish();
  const auto lines = Redraws(Drawn());
  ASSERT_FALSE(lines.empty());
  const std::string summary = "1.0 GiB in 2.0 s, 509.5 MiB/s";
  EXPECT_EQ(lines.back().substr(0, summary.size()), summary) << Drawn();
  // Blanks wipe the longer frame it replaces.
  EXPECT_EQ(lines.back().find_first_not_of(' ', summary.size()), std::string::npos) << Drawn();
  EXPECT_EQ(Drawn().back(), '\n');
}

// text::ProgressLine keeps within the width it is given; the bar gives it
// one column less than the terminal, at each redraw.
TEST_F(ProgressBarTest, NeverReachesTheLastColumnWhenTheWindowNarrows) {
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
  bar.Update(0, 1024 * kMiB);  // no rate yet: "-- B/s  --:-- left"
  const std::size_t first = Redraws(Drawn())[0].size();
  now_ += std::chrono::seconds(1);
  bar.Update(1, 1024 * kMiB);
  const auto lines = Redraws(Drawn());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GE(lines[1].size(), first);
}

TEST_F(ProgressBarTest, AStreamOfUnknownLengthShowsBytesAndRateThenItsSummary) {
  ProgressBar bar = MakeBar();
  now_ += std::chrono::seconds(1);
  bar.Update(4 * kMiB, 0);
  now_ += std::chrono::milliseconds(10);
  bar.Update(5 * kMiB, 0);  // too soon: skipped, as for a known total
  now_ += std::chrono::seconds(1);
  bar.Update(8 * kMiB, 0);
  bar.Finish();
  const auto lines = Redraws(Drawn());
  ASSERT_EQ(lines.size(), 3u) << Drawn();
  EXPECT_EQ(lines[0], "   4.0 MiB     4.0 MiB/s");
  EXPECT_EQ(lines[2].substr(0, 25), "8.0 MiB in 2.0 s, 4.0 MiB");
}

TEST_F(ProgressBarTest, FinishWritesNothingWhenNothingWasDrawn) {
  ProgressBar bar = MakeBar();
  bar.Finish();
  EXPECT_EQ(Drawn(), "");
}

}  // namespace
}  // namespace karve::cli
