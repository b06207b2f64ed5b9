#include "cli/size_arg.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

#include <optional>

namespace karve::cli {
namespace {

using karve::testing::kMiB;

struct SizeCase {
  const char* text;
  std::optional<std::uint64_t> want;
};

constexpr std::uint64_t kKiB = 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;

// The forms and cases GNU split -b takes for these units, and no others.
TEST(ParseSizeTest, AcceptsBytesAndTheUnitsSplitTakes) {
  constexpr std::uint64_t kKB = 1000, kMB = kKB * 1000, kGB = kMB * 1000, kTB = kGB * 1000;
  const SizeCase cases[] = {
      {"0", 0},
      {"1048576", kMiB},
      {"007", 7},
      {"64K", 64 * kKiB},
      {"64k", 64 * kKiB},
      {"64KiB", 64 * kKiB},
      {"64kiB", 64 * kKiB},
      {"64KB", 64 * kKB},
      {"64kB", 64 * kKB},
      {"1M", kMiB},
      {"1m", kMiB},
      {"3MiB", 3 * kMiB},
      {"3miB", 3 * kMiB},
      {"700MB", 700 * kMB},
      {"700mB", 700 * kMB},
      {"2G", 2 * kGiB},
      {"5GiB", 5 * kGiB},
      {"4GB", 4 * kGB},
      {"1T", kTiB},
      {"2TiB", 2 * kTiB},
      // Forms split refuses that Karve always took: binary units in any case.
      {"2g", 2 * kGiB},
      {"1t", kTiB},
      {"2mib", 2 * kMiB},
      {"1KIB", kKiB},
      {"2TIB", 2 * kTiB},
      {"3TB", 3 * kTB},
      {"18446744073709551615", 18446744073709551615ull},
      {"16777215T", 16777215 * kTiB},  // the largest whole TiB count
      {"18446744TB", 18446744 * kTB},  // the largest whole TB count
      {"18446744073709551KB", 18446744073709551 * kKB},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.want) << c.text;
}

TEST(ParseSizeTest, RefusesWhatSplitRefusesAndOverflow) {
  for (const char* text :
       {"", " 1M", "1M ", "1 M", "-1", "-1M", "+1M", "M", "MB", "1.5M", "1e6", "0x10",
        // A lower-case b alone after the letter (bits, to some).
        "2gB", "1Kb", "1kb", "1mb",
        // Units split takes but a block size does not:
        // 512-byte blocks, the obsolete "D", past T.
        "1b", "1B", "1c", "1KD", "1P", "1iB", "1Ki", "1Mi", "1Mib2", "1MBB", "1MM", "12Q",
        "18446744073709551616", "99999999999999999999999", "16777216T", "18446745TB",
        "17179869184G"})
    EXPECT_EQ(ParseSize(text), std::nullopt) << '"' << text << '"';
}

}  // namespace
}  // namespace karve::cli
