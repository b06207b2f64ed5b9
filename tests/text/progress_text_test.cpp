// Sizes, durations and the progress figures, and the two lines made of them:
// the dialog's progress window and the command line's bar.
#include "text/progress_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "text/outcome_text.h"
#include "text/sizes.h"

namespace karve::text {
namespace {

using std::chrono::milliseconds;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(SizesTest, ByteSizesInBinaryUnitsWithOneDecimal) {
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {1048575, "1.0 MiB"},  // 1023.999 KiB would round to 1024.0 KiB
      {5 * kMiB + kMiB / 2, "5.5 MiB"},
      {120 * kMiB, "120.0 MiB"},
      {(1ull << 30) - (1ull << 20), "1023.0 MiB"},
      {1ull << 30, "1.0 GiB"},
      {5ull << 40, "5.0 TiB"},
      {kMax, "16.0 EiB"},
  };
  for (const auto& [bytes, text] : rows) EXPECT_EQ(ByteSize(bytes), text) << bytes;
}

TEST(SizesTest, RatesRoundToWholeBytesFirst) {
  const std::pair<double, const char*> rows[] = {
      {0, "0 B/s"},
      {-5, "0 B/s"},
      {0.4, "0 B/s"},
      {1023, "1023 B/s"},
      {1023.6, "1.0 KiB/s"},
      {1536, "1.5 KiB/s"},
      {3.0 * (1 << 30), "3.0 GiB/s"},
      {1e30, "16.0 EiB/s"},  // past what a byte count holds
  };
  for (const auto& [rate, text] : rows) EXPECT_EQ(ByteRate(rate), text) << rate;
}

TEST(ProgressTextTest, DurationsInWordsAndOnAClock) {
  const std::pair<std::int64_t, const char*> words[] = {
      {-3, "0 s"},         {0, "0 s"},          {59, "59 s"},
      {60, "1 min 0 s"},   {185, "3 min 5 s"},  {3599, "59 min 59 s"},
      {3600, "1 h 0 min"}, {7625, "2 h 7 min"},
  };
  for (const auto& [seconds, text] : words)
    EXPECT_EQ(DurationWords(std::chrono::seconds(seconds)), text) << seconds;

  const std::pair<double, const char*> clock[] = {
      {0, "0:00"},          {6.2, "0:07"},  // rounded up: never "0:00" while work is left
      {754, "12:34"},       {3 * 3600 + 2 * 60 + 9, "3:02:09"},
      {359999, "99:59:59"}, {-1, "--:--"},
      {1e12, "--:--"},
  };
  for (const auto& [seconds, text] : clock) EXPECT_EQ(DurationClock(seconds), text) << seconds;
}

TEST(ProgressTextTest, PercentIsRoundedDownAndFullWhenNothingIsLeft) {
  EXPECT_EQ(PercentDone(0, 0), 100);
  EXPECT_EQ(PercentDone(0, 1), 0);
  EXPECT_EQ(PercentDone(999, 1000), 99);
  EXPECT_EQ(PercentDone(kMax - 1, kMax), 99);
  EXPECT_EQ(PercentDone(5, 3), 100);
  EXPECT_EQ(PercentText(7), "7%");
  EXPECT_EQ(PercentText(100), "100%");
}

// The one measurement under both lines: each row gives the dialog's line and
// the figures the command line's bar shows beside its bar.
TEST(ProgressTextTest, BothLinesGiveRateAndTimeLeftOnceMeasurable) {
  struct Row {
    std::uint64_t done, total;
    milliseconds elapsed;
    const char* detail;  // the dialog's progress window
    const char* line;    // the bar's figures, on a wide terminal
  };
  const Row rows[] = {
      {0, 1024 * kMiB, milliseconds(0), "0 B of 1.0 GiB",
       "  0%         0 B / 1.0 GiB        -- B/s     --:-- left"},
      // Nothing done yet.
      {0, 1024 * kMiB, milliseconds(3000), "0 B of 1.0 GiB",
       "  0%         0 B / 1.0 GiB        -- B/s     --:-- left"},
      // Too early to tell.
      {10 * kMiB, 1024 * kMiB, milliseconds(499), "10.0 MiB of 1.0 GiB",
       "  0%    10.0 MiB / 1.0 GiB        -- B/s     --:-- left"},
      // 50 MiB/s; 924 MiB left is 18.48 s, rounded up.
      {100 * kMiB, 1024 * kMiB, milliseconds(2000), "100.0 MiB of 1.0 GiB, 50.0 MiB/s, 19 s left",
       "  9%   100.0 MiB / 1.0 GiB    50.0 MiB/s      0:19 left"},
      {1024 * kMiB, 1024 * kMiB, milliseconds(4000), "1.0 GiB of 1.0 GiB, 256.0 MiB/s, 0 s left",
       "100%     1.0 GiB / 1.0 GiB   256.0 MiB/s      0:00 left"},
      {3 * kMiB, 603 * kMiB, milliseconds(1000), "3.0 MiB of 603.0 MiB, 3.0 MiB/s, 3 min 20 s left",
       "  0%     3.0 MiB / 603.0 MiB     3.0 MiB/s      3:20 left"},
      // One byte a second of a tebibyte: held at 999 hours, past the clock.
      {1, 1ull << 40, milliseconds(1000), "1 B of 1.0 TiB, 1 B/s, 999 h 0 min left",
       "  0%         1 B / 1.0 TiB         1 B/s     --:-- left"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.detail);
    EXPECT_EQ(ProgressDetail(r.done, r.total, r.elapsed), r.detail);
    const std::string line = ProgressLine(r.done, r.total, r.elapsed, 200);
    const std::size_t figures = line.find("] ");
    ASSERT_NE(figures, std::string::npos) << line;
    EXPECT_EQ(line.substr(figures + 2), r.line);
  }
}

TEST(ProgressTextTest, BarKeepsItsLengthAndFillsTheWidthWhileTheFiguresChange) {
  // From nothing measured to the widest figures a gibibyte run shows.
  for (const int width : {60, 79, 200}) {
    SCOPED_TRACE(width);
    std::size_t bar_end = 0;
    for (const std::uint64_t done : {std::uint64_t{0}, std::uint64_t{1}, 10 * kMiB,
                                     1023 * kMiB + kMiB / 10 * 9, 1024 * kMiB}) {
      for (const milliseconds elapsed :
           {milliseconds(100), milliseconds(1000), milliseconds(3599000)}) {
        const std::string line = ProgressLine(done, 1024 * kMiB, elapsed, width);
        EXPECT_EQ(static_cast<int>(line.size()), width) << line;
        if (bar_end == 0) bar_end = line.find(']');
        EXPECT_EQ(line.find(']'), bar_end) << line;
      }
    }
  }
}

TEST(ProgressTextTest, UnknownTotalShowsTheBytesSoFarAndTheRate) {
  EXPECT_EQ(ProgressLine(3 * kMiB, 0, milliseconds(1000), 79), "   3.0 MiB     3.0 MiB/s");
  EXPECT_EQ(ProgressLine(3 * kMiB, 0, milliseconds(1000), 5), "   3.");
}

TEST(ProgressTextTest, WidestDetailIsTheLineAtItsLargestFigures) {
  EXPECT_EQ(WidestProgressDetail(), "1023.9 MiB of 1023.9 MiB, 1023.9 MiB/s, 59 min 59 s left");
}

TEST(ProgressTextTest, BarFillsByThePercentItShows) {
  // 80 columns less the last leaves 21 cells: a quarter is 5 of them.
  EXPECT_EQ(ProgressLine(256 * kMiB, 1024 * kMiB, milliseconds(2000), 79),
            "[#####................]  25%   256.0 MiB / 1.0 GiB   128.0 MiB/s      0:06 left");
  EXPECT_TRUE(ProgressLine(1024 * kMiB, 1024 * kMiB, milliseconds(2000), 79)
                  .starts_with("[" + std::string(21, '#') + "] 100%"));
}

TEST(ProgressTextTest, LineNeverPassesItsWidthHoweverNarrowOrLongTheFigures) {
  // Widths from a sliver to a wide window, with figures of every length.
  for (const int columns : {1, 2, 5, 12, 20, 40, 41, 60, 80, 250}) {
    SCOPED_TRACE(columns);
    for (const std::uint64_t total : {std::uint64_t{0}, 3 * kMiB, ~std::uint64_t{0}}) {
      const std::string line = ProgressLine(total / 3, total, milliseconds(500), columns - 1);
      EXPECT_LE(static_cast<int>(line.size()), std::max(columns - 1, 1)) << line;
      if (columns > 4) {
        EXPECT_NE(line.find('%'), std::string::npos) << line;
      }
    }
  }
  // What gives way: the bar shrinks to ten cells, then the time left and the
  // byte counts go, so the rate stays at 40 columns; then the rate, the bar.
  EXPECT_EQ(ProgressLine(kMiB, 2 * kMiB, milliseconds(1000), 53),
            "[#####.....]  50%     1.0 MiB / 2.0 MiB     1.0 MiB/s");
  EXPECT_EQ(ProgressLine(kMiB, 2 * kMiB, milliseconds(1000), 39),
            "[#########.........]  50%     1.0 MiB/s");
  EXPECT_EQ(ProgressLine(kMiB, 2 * kMiB, milliseconds(1000), 20), "[######.......]  50%");
  EXPECT_EQ(ProgressLine(kMiB, 2 * kMiB, milliseconds(1000), 12), " 50%");
}

}  // namespace
}  // namespace karve::text

namespace karve::text {
namespace {

TEST(OutcomeTextTest, RunSummarySaysHowMuchInHowLongAndHowFast) {
  using std::chrono::milliseconds;
  EXPECT_EQ(RunSummary(std::uint64_t{1} << 30, milliseconds(750)), "1.0 GiB in 0.8 s, 1.3 GiB/s");
  EXPECT_EQ(RunSummary(0, milliseconds(0)), "0 B in 0.0 s");
  EXPECT_EQ(RunSummary(std::uint64_t{3} << 30, std::chrono::seconds(185)),
            "3.0 GiB in 3 min 5 s, 16.6 MiB/s");
}

TEST(OutcomeTextTest, SplitSaysHowManyPartsOfWhatSize) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Row {
    std::uint64_t total, block, parts;
    const char* said;
  };
  const Row rows[] = {
      {2100 * kMiB, 700 * kMiB, 3, "3 parts of 700.0 MiB and the index"},
      {1412 * kMiB, 700 * kMiB, 3, "3 parts of 700.0 MiB (the last 12.0 MiB) and the index"},
      {5 * kMiB, 700 * kMiB, 1, "1 part of 5.0 MiB and the index"},
      {5 * kMiB - 1, kMiB, 5, "5 parts of 1.0 MiB and the index"},  // the last reads alike
      {0, kMiB, 0, "no parts and the index"},
  };
  for (const Row& r : rows) EXPECT_EQ(SplitOutcome(r.total, r.block, r.parts), r.said);
}

TEST(OutcomeTextTest, RevertSaysTheSizeAndWhetherThePartsWereVerified) {
  EXPECT_EQ(RevertOutcome(5u << 20, true),
            "5.0 MiB, every part verified against the index's checksums");
  EXPECT_EQ(RevertOutcome(0, false),
            "0 B; the index holds no checksums, so the parts could not be verified");
}

}  // namespace
}  // namespace karve::text
