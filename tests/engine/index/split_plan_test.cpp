/*
 * Checks how a size and a block size become a block count, first on bare numbers and then on files
 * measured on disk. ComputeBlockCount works in place on a SplitInfo, reading the total and the
 * block size, correcting the block size where needed and setting the count. QuerySplitInfo fills
 * the same record from a path, so its tests use pattern files, a sparse file and paths that fail.
 */
#include "engine/index/split_plan.h"

#include <gtest/gtest.h>

#include "tests/support/engine_test.h"

namespace karve {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;

TEST(ComputeBlockCountTest, RuleTable) {
  struct Row {
    std::uint64_t total, block_in;
    bool message;
    std::uint64_t block_out, count;
  };
  // A block size below 1 MiB is raised to 1 MiB and reported with true; the count is then the
  // total over the block, rounded up. So 10 MiB + 1 with a block of 1 MiB - 1 is counted in blocks
  // of 1 MiB and gives 11, while a total of 0 gives 0.
  const Row rows[] = {
      {0, kMiB, false, kMiB, 0},
      {1, kMiB, false, kMiB, 1},
      {kMiB, kMiB, false, kMiB, 1},
      {kMiB + 1, kMiB, false, kMiB, 2},
      {5 * kMiB - 1, 0, true, kMiB, 5},
      {10 * kMiB, 2 * kMiB, false, 2 * kMiB, 5},
      {10 * kMiB + 1, kMiB - 1, true, kMiB, 11},
      {12 * GiB, 4 * GiB, false, 4 * GiB, 3},
      {12 * GiB + 3, 4 * GiB, false, 4 * GiB, 4},
      // Sizes that only fit in 64 bits are counted in full width.
      {~0ull, kMiB, false, kMiB, (~0ull >> 20) + 1},
      {~0ull, ~0ull, false, ~0ull, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.total << " / " << r.block_in);
    SplitInfo info;
    info.ullTotalSize = r.total;
    info.ullBlockSize = r.block_in;
    // True: the front end shows "The limit block size is 1M.".
    EXPECT_EQ(ComputeBlockCount(info), r.message);
    EXPECT_EQ(info.ullBlockSize, r.block_out);
    // Rounding up by adding block - 1 first would wrap for a total of 2^64 - 1: with 1 MiB blocks
    // it would give 0, not 2^44.
    EXPECT_EQ(info.ullBlockCount, r.count);
    EXPECT_EQ(info.ullTotalSize, r.total);
  }
}

TEST(QuerySplitInfoTest, MeasuresAFileWithTheSmallestBlockAndNoMessage) {
  TempDir dir;
  struct Row {
    std::uint64_t size, count;
  };
  for (const Row r : {Row{0, 0}, Row{1, 1}, Row{5 * kMiB - 1, 5}, Row{5 * kMiB + 3, 6}}) {
    const auto path = dir / ("f" + std::to_string(r.size));
    WritePatternFile(path, r.size);
    SplitInfo info;
    const Status result = QuerySplitInfo(path, &info, platform::SystemFileServices());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.code(), 0);
    EXPECT_EQ(info.strFilePath, path);
    EXPECT_EQ(info.ullTotalSize, r.size);
    EXPECT_EQ(info.ullBlockSize, MIN_BLOCK_SIZE);
    EXPECT_EQ(info.ullBlockCount, r.count);
  }
}

TEST(QuerySplitInfoTest, FilePastFourGiBIsMeasuredInFull) {
  TempDir dir;
  const auto path = dir / "sparse";
  // Sparse, so that 12 GiB need not be written. A size cut to 32 bits would leave 3 bytes and a
  // count of 1.
  MakeSparseFile(path, 12 * GiB + 3);
  SplitInfo info;
  ASSERT_TRUE(QuerySplitInfo(path, &info, platform::SystemFileServices()).ok());
  EXPECT_EQ(info.ullTotalSize, 12 * GiB + 3);
  EXPECT_EQ(info.ullBlockCount, 12u * 1024 + 1);
}

TEST(QuerySplitInfoTest, FailureKeepsTheCodeAndLeavesTheRecordAlone) {
  TempDir dir;
  struct Row {
    std::filesystem::path path;
    int code;
  };
  const Row rows[] = {{dir / "missing", codes::kNoSuchFile},
                      {"", codes::kEmptyPath},
                      {dir.path(), codes::kIsAFolder}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    SplitInfo info;
    // Three different values, so a field that was cleared, overwritten or swapped on the way to
    // the failure shows up below.
    info.ullTotalSize = 7;
    info.ullBlockSize = 8;
    info.ullBlockCount = 9;
    const Status result = QuerySplitInfo(r.path, &info, platform::SystemFileServices());
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.code(), r.code);
    EXPECT_TRUE(info.strFilePath.empty());
    EXPECT_EQ(info.ullTotalSize, 7u);
    EXPECT_EQ(info.ullBlockSize, 8u);
    EXPECT_EQ(info.ullBlockCount, 9u);
  }
}

}  // namespace
}  // namespace karve
