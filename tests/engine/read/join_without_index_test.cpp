// A set whose index is lost and which has no copy of it: the parts joined by
// their sizes alone, only when those sizes describe one split, and written
// as any revert writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/index/set_names.h"
#include "engine/read/join_without_index.h"
#include "engine/read/revert_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

constexpr std::uint64_t kBlock = 1000;

// Parts of the given sizes (0: no such part) at dir/f.PART_1..n, each of
// its own bytes; their join in order.
std::vector<char> MakeParts(const std::filesystem::path& file,
                            const std::vector<std::uint64_t>& sizes) {
  std::vector<char> joined;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 0) continue;
    const auto bytes = PatternBytes(offset, static_cast<std::size_t>(sizes[i]));
    WriteFile(PartPathFor(file, static_cast<std::int32_t>(i + 1)), bytes);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    offset += sizes[i];
  }
  return joined;
}

TEST(JoinWithoutIndexTest, OnlySizesThatDescribeOneSplitMakeAPlan) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> sizes;  // 0: the part is missing
    int code;                          // 0: a plan
    std::int32_t names_part = 0;       // the part a refusal is about
  } cases[] = {
      {"a block, a block, the rest", {kBlock, kBlock, 17}, 0},
      {"one part", {kBlock + 5}, 0},
      {"the last one a whole block", {kBlock, kBlock}, 0},
      {"a middle part short", {kBlock, kBlock - 1, 17}, platform::ErrorInvalidData(), 2},
      {"the last longer than a block", {kBlock, kBlock + 1}, platform::ErrorInvalidData(), 2},
      {"an empty last part", {kBlock, 1}, -1, 2},  // made empty below
      {"a gap before the last", {kBlock, 0, kBlock, 5}, platform::ErrorFileNotFound(), 2},
      {"no part at all", {}, platform::ErrorFileNotFound(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "f.bin";
    const std::vector<char> joined = MakeParts(file, c.sizes);
    int want = c.code;
    if (want == -1) {
      WriteFile(PartPathFor(file, c.names_part), {});
      want = platform::ErrorInvalidData();
    }
    WriteFile(dir / "f.bin.PART_x", {'x'});  // no part's name: not counted
    SplitInfo plan;
    const Status s = PlanFromParts(platform::SystemFileServices(), file, &plan);
    EXPECT_EQ(s.code(), want) << s.what();
    if (want != 0) {
      EXPECT_EQ(s.path(), PartPathFor(file, c.names_part));
      continue;
    }
    EXPECT_EQ(plan.ullTotalSize, joined.size());
    EXPECT_EQ(plan.ullBlockCount, c.sizes.size());
    EXPECT_EQ(plan.ullBlockSize, c.sizes.front());
    RecordingOwner owner;
    ASSERT_EQ(RevertWithoutIndex(owner, file, &plan, nullptr, platform::SystemFileServices(),
                                 dir / "out", RevertOptions{false}),
              1);
    EXPECT_EQ(owner.messages, Messages{kRevertOkMessage});
    EXPECT_EQ(ReadFile(dir / "out"), joined);
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

TEST(JoinWithoutIndexTest, ARefusedOrFailedJoinLeavesTheOutputAndThePartsAsTheyWere) {
  TempDir dir;
  const auto file = dir / "f.bin";
  const std::vector<char> joined = MakeParts(file, {kBlock, kBlock, 300});
  const std::vector<char> old = {'o', 'l', 'd'};
  WriteFile(file, old);
  const auto parts_before = ReadFile(PartPathFor(file, 1));

  // Never over a part.
  {
    SplitInfo plan;
    RecordingOwner owner;
    EXPECT_EQ(RevertWithoutIndex(owner, file, &plan, nullptr, platform::SystemFileServices(),
                                 PartPathFor(file, 1), RevertOptions{false}),
              0);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), platform::ErrorSameFile());
    EXPECT_EQ(ReadFile(PartPathFor(file, 1)), parts_before);
  }
  // The output's bytes on the disk before its name: a failed sync or rename
  // leaves the old file and no temporary.
  for (const Call call : {Call::kSyncData, Call::kRename}) {
    SCOPED_TRACE(CallName(call));
    FaultyFileServices fs;
    fs.FailNth(call, 1, platform::ErrorIo());
    SplitInfo plan;
    RecordingOwner owner;
    EXPECT_EQ(RevertWithoutIndex(owner, file, &plan, nullptr, fs), 0);
    EXPECT_TRUE(fs.failure_fired());
    EXPECT_EQ(ReadFile(file), old);
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    EXPECT_TRUE(fs.AllReleased());
  }
  // And a clean run: synced, then named, then the folder synced.
  FaultyFileServices fs;
  SplitInfo plan;
  RecordingOwner owner;
  ASSERT_EQ(RevertWithoutIndex(owner, file, &plan, nullptr, fs), 1);
  EXPECT_EQ(ReadFile(file), joined);
  std::vector<Call> order;
  for (const auto& e : fs.events())
    if (e.call != Call::kDeleteFile) order.push_back(e.call);
  EXPECT_EQ(order, (std::vector<Call>{Call::kSyncData, Call::kRename, Call::kSyncFolder}));
}

}  // namespace
}  // namespace karve
