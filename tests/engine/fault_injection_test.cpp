// Every call into the file services is made to fail in turn, over a split and
// a revert that cross both copy paths. Each failure must end in result 0 with
// its message (none when the index cannot be written), release every handle
// and view, and destroy nothing that stood before.
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/index/index_file.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "engine/index/set_commit.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

constexpr int kInjected = 1234;  // no system code, so it can be told apart

bool IsErrorMessage(const std::string& m) {
  return m == "Error Code:1234" || m == "lpMapAddr Error Code:1234" ||
         m == "lpCMapAddr Error Code:1234";
}

// 23 MiB in 12 MiB blocks: a windowed part (10 + 2 MiB), then 11 MiB (10 + 1).
// 3 MiB in 1 MiB blocks: single windows. Each by the kernel and through views.
struct Shape {
  std::uint64_t size, block;
  bool views;
};
const Shape kShapes[] = {{23 * kMiB, 12 * kMiB, false},
                         {3 * kMiB + 5, kMiB, false},
                         {23 * kMiB, 12 * kMiB, true},
                         {3 * kMiB + 5, kMiB, true}};

std::string Describe(const Shape& shape, Call call, int n) {
  return std::to_string(shape.block) + (shape.views ? " views " : " kernel ") + CallName(call) +
         " #" + std::to_string(n);
}

TEST(FaultInjectionTest, EveryFailingCallOfASplit) {
  for (const Shape shape : kShapes) {
    // How many calls of each kind a clean run makes.
    TempDir dir;
    const auto file = dir / "src";
    WritePatternFile(file, shape.size);
    const SplitInfo plan{shape.size, shape.block, BlockCountFor(shape.size, shape.block), file};
    const auto source_bytes = PatternBytes(0, shape.size);
    FaultyFileServices clean;
    clean.RefuseKernelCopy(shape.views);
    RecordingOwner clean_owner;
    ASSERT_EQ(SplitFile(clean_owner, plan, nullptr, clean), 1);

    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
      const Call call = static_cast<Call>(c);
      for (int n = 1; n <= clean.calls(call); ++n) {
        SCOPED_TRACE(Describe(shape, call, n));
        std::filesystem::remove(IndexPathFor(file));
        FaultyFileServices fs;
        fs.RefuseKernelCopy(shape.views);
        fs.FailNth(call, n, kInjected);
        RecordingOwner owner;
        const int result = SplitFile(owner, plan, nullptr, fs);
        EXPECT_TRUE(fs.AllReleased());
        EXPECT_TRUE(ReadFile(file) == source_bytes) << "the source changed";
        // Failed before its commit point, a run leaves nothing; after it,
        // the next command that reads the index finishes the commit and
        // finds the whole new set.
        if (std::filesystem::exists(CommitRecordPathFor(IndexPathFor(file))) ||
            std::filesystem::exists(IndexPathFor(file))) {
          EXPECT_NE(call, Call::kCreateTemporary);
          SplitInfo info;
          ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info).ok());
          RecordingOwner back;
          ASSERT_EQ(RevertFile(back, info, nullptr, platform::SystemFileServices(), dir / "back"),
                    1);
          EXPECT_TRUE(ReadFile(dir / "back") == source_bytes);
          std::filesystem::remove(dir / "back");
        }
        EXPECT_TRUE(NoTemporaryFiles(dir.path()));
        // Hints and checks whose failure changes nothing: the split goes on.
        if (call == Call::kFlushView || call == Call::kGetPermissions || call == Call::kGetPathId ||
            call == Call::kGetPathKind || (call == Call::kListFolder && n == 1) ||
            call == Call::kStartWriteback || call == Call::kGetMaxNameLength ||
            call == Call::kProveSharedBlocks) {
          EXPECT_EQ(result, 1);
          continue;
        }
        EXPECT_EQ(result, 0);
        // The index's name could not be taken: no message, as designed.
        if (call == Call::kCreateTemporary && n == 1) {
          EXPECT_TRUE(owner.messages.empty());
        } else {
          ASSERT_EQ(owner.messages.size(), 1u);
          EXPECT_TRUE(IsErrorMessage(owner.messages[0])) << owner.messages[0];
        }
        ASSERT_EQ(owner.failures.size(), 1u);
        EXPECT_EQ(owner.failures[0].code, kInjected);
      }
    }
  }
}

TEST(FaultInjectionTest, EveryFailingCallOfARevertKeepsTheFileAtTheOutputPath) {
  for (const Shape shape : kShapes) {
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, shape.size);
    RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, PlanFor(file, shape.block)), 1);
    SplitInfo plan;
    ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &plan).ok());
    ASSERT_TRUE(plan.checksums.present);
    FaultyFileServices clean;
    clean.RefuseKernelCopy(shape.views);
    ASSERT_EQ(RevertFile(split_owner, plan, nullptr, clean), 1);
    const std::vector<char> keep = {'k', 'e', 'e', 'p'};
    const auto first_part = PatternBytes(0, shape.block);
    // The index is the file opened right after the parts have been checked.
    const int index_open = static_cast<int>(plan.ullBlockCount) + 1;

    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
      const Call call = static_cast<Call>(c);
      for (int n = 1; n <= clean.calls(call); ++n) {
        SCOPED_TRACE(Describe(shape, call, n));
        WriteFile(file, keep);
        FaultyFileServices fs;
        fs.RefuseKernelCopy(shape.views);
        fs.FailNth(call, n, kInjected);
        RecordingOwner owner;
        const int result = RevertFile(owner, plan, nullptr, fs);
        EXPECT_TRUE(fs.AllReleased());
        EXPECT_TRUE(NoTemporaryFiles(dir.path()));
        // The index and the parts are only read.
        EXPECT_TRUE(ReadFile(PartPathFor(file, 1)) == first_part);
        const bool harmless =
            call == Call::kFlushView || call == Call::kGetPermissions || call == Call::kGetPathId ||
            call == Call::kGetPathKind || call == Call::kStartWriteback ||
            call == Call::kGetMaxNameLength || call == Call::kProveSharedBlocks ||
            ((call == Call::kOpenForRead || call == Call::kGetFileId) && n == index_open);
        if (harmless) {
          EXPECT_EQ(result, 1);
          continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(owner.messages.size(), 1u);
        EXPECT_EQ(owner.messages[0], "Error Code:1234");
        // The folder is synced after the rename: the file is whole, not known durable.
        if (call == Call::kSyncFolder) continue;
        EXPECT_EQ(ReadFile(file), keep) << "the file at the output path changed";
      }
    }
  }
}

}  // namespace
}  // namespace karve
