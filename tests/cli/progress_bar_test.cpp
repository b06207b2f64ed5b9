#include "cli/progress_bar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace karve::cli {
namespace {

// A bar drawing into memory against a clock the test moves by hand.
class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = ::open_memstream(&buffer_, &length_); }
  void TearDown() override {
    std::fclose(out_);
    std::free(buffer_);
  }
  std::string Drawn() {
    std::fflush(out_);
    return std::string(buffer_, length_);
  }

  ProgressBar::Clock::time_point now_{};
  std::FILE* out_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t length_ = 0;
};

TEST_F(ProgressBarTest, ShowsPercentAndRateAndRedrawsAtMostTenTimesASecond) {
  ProgressBar bar(out_, [this] { return now_; });
  constexpr std::uint64_t kMiB = 1 << 20;

  now_ += std::chrono::seconds(2);
  bar.OnProgress(256 * kMiB, 1024 * kMiB);
  EXPECT_NE(Drawn().find(" 25%  128.0 MiB/s"), std::string::npos) << Drawn();

  // Too soon after the last line: skipped, unless it is the last window.
  now_ += std::chrono::milliseconds(10);
  bar.OnProgress(512 * kMiB, 1024 * kMiB);
  EXPECT_EQ(Drawn().find(" 50%"), std::string::npos) << Drawn();
  bar.OnProgress(1024 * kMiB, 1024 * kMiB);
  EXPECT_NE(Drawn().find("\r[##############################] 100%"), std::string::npos) << Drawn();

  bar.Finish();
  EXPECT_EQ(Drawn().back(), '\n');
}

TEST_F(ProgressBarTest, FinishWritesNothingWhenNothingWasDrawn) {
  ProgressBar bar(out_, [this] { return now_; });
  bar.Finish();
  EXPECT_EQ(Drawn(), "");
}

TEST(FormatRateTest, PicksTheLargestUnitBelow1024) {
  EXPECT_EQ(FormatRate(0), "0 B/s");
  EXPECT_EQ(FormatRate(1023), "1023 B/s");
  EXPECT_EQ(FormatRate(1536), "1.5 KiB/s");
  EXPECT_EQ(FormatRate(3.0 * (1 << 30)), "3.0 GiB/s");
}

}  // namespace
}  // namespace karve::cli
