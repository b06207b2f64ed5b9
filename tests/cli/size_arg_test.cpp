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

TEST(ParseSizeTest, AcceptsBytesAndBinaryUnitsInAnyCase) {
  const SizeCase cases[] = {
      {"0", 0},
      {"1048576", kMiB},
      {"007", 7},
      {"64K", 64 * kKiB},
      {"64k", 64 * kKiB},
      {"64KiB", 64 * kKiB},
      {"64kib", 64 * kKiB},
      {"1M", kMiB},
      {"3MiB", 3 * kMiB},
      {"2g", 2 * kGiB},
      {"5GiB", 5 * kGiB},
      {"1T", kTiB},
      {"2TIB", 2 * kTiB},
      {"18446744073709551615", 18446744073709551615ull},
      {"16777215T", 16777215 * kTiB},  // the largest whole TiB count
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSize(c.text), c.want) << c.text;
}

TEST(ParseSizeTest, RefusesGarbageSignsAndOverflow) {
  for (const char* text : {"",
                           " 1M",
                           "1M ",
                           "1 M",
                           "-1",
                           "-1M",
                           "+1M",
                           "M",
                           "1.5M",
                           "1e6",
                           "0x10",
                           "1MB",
                           "1KB",
                           "1b",
                           "1B",
                           "1Mi",
                           "1Mib2",
                           "1MM",
                           "1P",
                           "12Q",
                           "18446744073709551616",
                           "99999999999999999999999",
                           "16777216T",
                           "17179869184G"})
    EXPECT_EQ(ParseSize(text), std::nullopt) << '"' << text << '"';
}

}  // namespace
}  // namespace karve::cli
