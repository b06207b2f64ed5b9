// Runs that end early on purpose: stopped by the progress observer, or kept
// out because another run holds the name they need. Either way nothing of
// the run stays behind and nothing that stood before changes.
#include <gtest/gtest.h>

#include <string>

#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

using Names = std::vector<std::string>;

// One split to stop: a source of size bytes cut into parts of block bytes, with views choosing
// between the two copy paths the tests force through TakePath. Both sizes end in a part shorter
// than the block: 3 MiB + 5 leaves 5 bytes after three whole parts, and 23 MiB leaves 11 after one
// of 12.
struct Shape {
  std::uint64_t size, block;
  bool views;
};
// Single windows, and windowed parts (12 MiB: 10 + 2; 11 MiB: 10 + 1).
const Shape kShapes[] = {{3 * kMiB + 5, kMiB, false},
                         {23 * kMiB, 12 * kMiB, false},
                         {3 * kMiB + 5, kMiB, true},
                         {23 * kMiB, 12 * kMiB, true}};

std::string Describe(const Shape& s, int k) {
  return std::to_string(s.size) + (s.views ? " views" : " kernel") + ", stop at window " +
         std::to_string(k);
}

// A first run that is never stopped counts how often the observer is called; fresh runs are then
// stopped at chosen calls, and the folder must look as if none had started.
TEST(StopTest, StoppedSplitLeavesNoIndexNoPartOfItsOwnAndNoTemporaryFile) {
  for (const Shape& s : kShapes) {
    // Counted on a run with the default file services, then used for the views and the kernel path
    // alike, so both must call the observer equally often for the last stop to be reached. With 4
    // calls, the stops below are at 1, 3 and 4.
    int windows = 0;
    {
      TempDir dir;
      WritePatternFile(dir / "src", s.size);
      StopAt never(0);
      RecordingOwner owner;
      ASSERT_EQ(SplitFile(owner, PlanFor(dir / "src", s.block), &never), 1);
      windows = never.calls;
    }
    // The first window, one in the middle, and the last: then every byte is
    // copied but the index is not yet written.
    for (const int k : {1, windows / 2 + 1, windows}) {
      SCOPED_TRACE(Describe(s, k));
      TempDir dir;
      const auto file = dir / "src";
      WritePatternFile(file, s.size);
      // Not this run's: an unrelated file and a part past the new count.
      WriteFile(dir / "other", {'o'});
      // No shape here makes more than four parts, so this one is past the count. A split that
      // completes removes such parts; a stopped one must not get that far.
      WriteFile(PartPathFor(file, 9), {'9'});
      FaultyFileServices fs;
      fs.TakePath(s.views ? CopyPath::kViews : CopyPath::kKernel);
      StopAt stop(k);
      RecordingOwner owner;
      EXPECT_EQ(SplitFile(owner, PlanFor(file, s.block), &stop, fs), 0);
      // An exact count: fewer calls would mean the run ended before the stop, more that it went on
      // copying after it.
      EXPECT_EQ(stop.calls, k) << "asked again after it said stop";
      EXPECT_TRUE(owner.messages.empty()) << "the user's own stop is no error";
      // The owner hears of a stop as a failure with the cancelled code, but gets no message to
      // show.
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), platform::ErrorCancelled());
      // Comparing the whole listing rules out an index, a part and a temporary file at once,
      // whatever their names.
      EXPECT_EQ(NamesIn(dir.path()), (Names{"other", "src", "src.PART_9"}));
      EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, s.size)));
      EXPECT_EQ(ReadFile(PartPathFor(file, 9)), std::vector<char>{'9'});
      EXPECT_TRUE(fs.AllReleased());
    }
  }
}

// The output already exists with other content, and a stop at the first or the last call must
// leave it, the index and the listing unchanged.
TEST(StopTest, StoppedRevertLeavesTheOutputAsItWas) {
  for (const Shape& s : kShapes) {
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, s.size);
    RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, PlanFor(file, s.block)), 1);
    SplitInfo info;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
    const auto index = ReadFile(IndexPathFor(file));
    // Four bytes no revert of this set would write, so a replaced output can't pass for an
    // untouched one.
    WriteFile(file, {'k', 'e', 'e', 'p'});
    const Names names = NamesIn(dir.path());
    // Outlives the block below because its count gives the last stop; that run takes the same copy
    // path as the stopped ones.
    StopAt never(0);
    {
      FaultyFileServices fs;
      fs.TakePath(s.views ? CopyPath::kViews : CopyPath::kKernel);
      RecordingOwner owner;
      ASSERT_EQ(RevertFile(owner, info, &never, fs), 1);
      // The full revert has just replaced the output, so the old content goes back before the
      // stopped runs.
      WriteFile(file, {'k', 'e', 'e', 'p'});
    }
    // At the last call the output must still be the old one, so replacing it has to come after the
    // observer's final say.
    for (const int k : {1, never.calls}) {
      SCOPED_TRACE(Describe(s, k));
      FaultyFileServices fs;
      fs.TakePath(s.views ? CopyPath::kViews : CopyPath::kKernel);
      StopAt stop(k);
      RecordingOwner owner;
      EXPECT_EQ(RevertFile(owner, info, &stop, fs), 0);
      EXPECT_EQ(stop.calls, k);
      EXPECT_TRUE(owner.messages.empty()) << "the user's own stop is no error";
      EXPECT_EQ(ReadFile(file), (std::vector<char>{'k', 'e', 'e', 'p'}));
      EXPECT_EQ(NamesIn(dir.path()), names);
      EXPECT_EQ(ReadFile(IndexPathFor(file)), index);
      EXPECT_TRUE(fs.AllReleased());
    }
  }
}

TEST(StopTest, StoppedPartCheckSaysSo) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 23 * kMiB);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, 12 * kMiB)), 1);
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
  StopAt stop(1);
  PartCheck check;
  const Status s = CheckParts(info, true, &check, &stop, karve::platform::SystemFileServices());
  EXPECT_EQ(s.code(), platform::ErrorCancelled());
  EXPECT_EQ(stop.calls, 1);
  // A check cut short must not claim that the checksums were compared.
  EXPECT_FALSE(check.checksums_compared);
}

TEST(StopTest, SplitOfAFileWhoseIndexNameIsHeldIsBusyAndTouchesNothing) {
  // Another split of the same file holds the temporary index: this one,
  // with another block size, must not touch the old index nor any part.
  TempDir dir;
  const auto file = dir / "src";
  WritePatternFile(file, 5 * kMiB);
  RecordingOwner first;
  ASSERT_EQ(SplitFile(first, PlanFor(file, 2 * kMiB)), 1);
  const auto index = ReadFile(IndexPathFor(file));
  platform::FileServices& sys = platform::SystemFileServices();
  {
    // Holds the name until the end of this block; the split after it depends on that release.
    platform::ScopedFile held(sys, sys.CreateTemporary(TemporaryPathFor(IndexPathFor(file)),
                                                       platform::kDefaultPermissions));
    ASSERT_TRUE(held.valid());
    const Names names = NamesIn(dir.path());
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 0);
    // Unlike a stop, a busy name is an error the user is told about, so there is a message as well
    // as a failure.
    EXPECT_EQ(owner.messages, Messages{Code(platform::ErrorBusy())});
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), platform::ErrorBusy());
    EXPECT_EQ(NamesIn(dir.path()), names);
    EXPECT_EQ(ReadFile(IndexPathFor(file)), index);
    // The refused split would have made this part 1 MiB long; 2 MiB shows the first set still
    // stands.
    EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 1)), PatternBytes(0, 2 * kMiB)));
  }
  // Once let go, the name is a leftover and the next split takes it.
  RecordingOwner again;
  ASSERT_EQ(SplitFile(again, PlanFor(file, kMiB)), 1);
  EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 1)), PatternBytes(0, kMiB)));
  // 5 MiB in blocks of 1 MiB gives five parts in place of three, and the temporary index that was
  // held is gone.
  EXPECT_EQ(NamesIn(dir.path()), (Names{"src", "src.INDEX", "src.PART_1", "src.PART_2",
                                        "src.PART_3", "src.PART_4", "src.PART_5"}));
}

TEST(StopTest, RevertToAnOutputWhoseTemporaryNameIsHeldIsBusy) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  RecordingOwner split_owner;
  ASSERT_EQ(SplitFile(split_owner, PlanFor(file, kMiB)), 1);
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
  WriteFile(file, {'k', 'e', 'e', 'p'});
  platform::FileServices& sys = platform::SystemFileServices();
  // Held to the end of the test; declared after dir, it is destroyed first and so lets go before
  // the folder goes.
  platform::ScopedFile held(
      sys, sys.CreateTemporary(TemporaryPathFor(file), platform::kDefaultPermissions));
  ASSERT_TRUE(held.valid());
  RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, info), 0);
  EXPECT_EQ(owner.messages, Messages{Code(platform::ErrorBusy())});
  EXPECT_EQ(ReadFile(file), (std::vector<char>{'k', 'e', 'e', 'p'}));
  // The temporary file belongs to its holder, so a refused revert must not delete it while
  // cleaning up.
  EXPECT_TRUE(std::filesystem::exists(TemporaryPathFor(file)));
}

}  // namespace
}  // namespace karve
