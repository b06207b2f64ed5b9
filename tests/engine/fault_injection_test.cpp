// Every call into the file services is made to fail in turn, over a split and
// a revert that cross both copy paths. Each failure must end in result 0 with
// its message (none when the index cannot be written), release every handle
// and view, and destroy nothing that stood before.
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/index_file.h"
#include "engine/revert_file.h"
#include "engine/split_file.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"

namespace karve {
namespace {

using karve::testing::Call;
using karve::testing::CallName;
using karve::testing::FaultyFileServices;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::RecordingOwner;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

constexpr std::uint64_t MiB = 1ull << 20;
constexpr int kInjected = 1234;  // no system code, so it can be told apart

bool IsErrorMessage(const std::string& m) {
  return m == "Error Code:1234" || m == "lpMapAddr Error Code:1234" ||
         m == "lpCMapAddr Error Code:1234";
}

// 23 MiB in 12 MiB blocks: a windowed part (10 + 2 MiB), then 11 MiB (10 + 1).
// 3 MiB in 1 MiB blocks: single views.
struct Shape { std::uint64_t size, block; };
const Shape kShapes[] = {{23 * MiB, 12 * MiB}, {3 * MiB + 5, MiB}};

TEST(FaultInjectionTest, EveryFailingCallOfASplit) {
  for (const Shape shape : kShapes) {
    // How many calls of each kind a clean run makes.
    TempDir dir;
    const auto file = dir / "src";
    WritePatternFile(file, shape.size);
    const SplitInfo plan{shape.size, shape.block, BlockCountFor(shape.size, shape.block), file};
    const auto source_bytes = PatternBytes(0, shape.size);
    FaultyFileServices clean;
    RecordingOwner clean_owner;
    ASSERT_EQ(SplitFile(clean_owner, plan, nullptr, clean), 1);

    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
      const Call call = static_cast<Call>(c);
      for (int n = 1; n <= clean.calls(call); ++n) {
        SCOPED_TRACE(::testing::Message() << shape.block << " " << CallName(call) << " #" << n);
        FaultyFileServices fs;
        fs.FailNth(call, n, kInjected);
        RecordingOwner owner;
        const int result = SplitFile(owner, plan, nullptr, fs);
        EXPECT_TRUE(fs.AllReleased());
        EXPECT_TRUE(ReadFile(file) == source_bytes) << "the source changed";
        if (call == Call::kDeleteFile || call == Call::kFlushView) {
          // Their results are not looked at: the split goes on.
          EXPECT_EQ(result, 1);
          continue;
        }
        EXPECT_EQ(result, 0);
        const bool index_phase = (call == Call::kCreateForWrite && n == 1) || call == Call::kWrite;
        if (index_phase) {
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

TEST(FaultInjectionTest, EveryFailingCallOfARevert) {
  for (const Shape shape : kShapes) {
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, shape.size);
    const SplitInfo plan{shape.size, shape.block, BlockCountFor(shape.size, shape.block), file};
    RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, plan), 1);
    FaultyFileServices clean;
    ASSERT_EQ(RevertFile(split_owner, plan, nullptr, clean), 1);
    const std::vector<char> keep = {'k', 'e', 'e', 'p'};
    const auto first_part = PatternBytes(0, shape.block);

    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
      const Call call = static_cast<Call>(c);
      for (int n = 1; n <= clean.calls(call); ++n) {
        SCOPED_TRACE(::testing::Message() << shape.block << " " << CallName(call) << " #" << n);
        WriteFile(file, keep);
        FaultyFileServices fs;
        fs.FailNth(call, n, kInjected);
        bool output_created = false;
        fs.before_call = [&](Call seen, int) {
          if (seen == Call::kSetLength) output_created = true;
        };
        RecordingOwner owner;
        const int result = RevertFile(owner, plan, nullptr, fs);
        EXPECT_TRUE(fs.AllReleased());
        if (call == Call::kFlushView) {
          EXPECT_EQ(result, 1);
          continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(owner.messages.size(), 1u);
        EXPECT_EQ(owner.messages[0], "Error Code:1234");
        // Until the output is created, the file standing there is kept.
        const bool before_output = call == Call::kOpenForRead
                                       ? n <= static_cast<int>(plan.ullBlockCount)
                                       : call == Call::kGetSize || call == Call::kCreateForWrite;
        if (before_output || !output_created) {
          EXPECT_EQ(ReadFile(file), keep);
        }
        // The index and the parts are only read.
        EXPECT_TRUE(ReadFile(PartPathFor(file, 1)) == first_part);
      }
    }
  }
}

}  // namespace
}  // namespace karve
