// What split and revert show, return and leave on disk when something fails.
#include <gtest/gtest.h>


#include "engine/index_file.h"
#include "engine/revert_file.h"
#include "engine/split_file.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/error_codes.h"
#include "tests/support/temp_dir.h"

namespace karve {
namespace {

namespace codes = karve::testing::codes;
using karve::testing::Call;
using karve::testing::CanCutMappedFiles;
using karve::testing::CutMappedFile;
using karve::testing::FaultyFileServices;
using karve::testing::NoTemporaryFiles;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::RecordingOwner;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;
using Messages = std::vector<std::string>;

constexpr std::uint64_t MiB = 1ull << 20;

SplitInfo Plan(const std::filesystem::path& file, std::uint64_t total, std::uint64_t block) {
  return SplitInfo{total, block, BlockCountFor(total, block), file};
}

std::string Code(const char* prefix, int code) { return prefix + std::to_string(code); }

// Calls a function after the n-th window of a copy.
class AfterWindow : public ProgressObserver {
 public:
  AfterWindow(int n, std::function<void()> f) : n_(n), f_(std::move(f)) {}
  bool OnProgress(std::uint64_t, std::uint64_t) override {
    if (++seen_ == n_) f_();
    return true;
  }

 private:
  int n_, seen_ = 0;
  std::function<void()> f_;
};

class SplitFailureTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file = dir / "src";
  RecordingOwner owner;
};

TEST_F(SplitFailureTest, IndexThatCannotBeCreatedEndsItSilentlyTouchingNothing) {
  WritePatternFile(file, 3 * MiB);
  WriteFile(PartPathFor(file, 1), {'o', 'l', 'd'});
  std::filesystem::create_directory(IndexPathFor(file));
  EXPECT_EQ(SplitFile(owner, Plan(file, 3 * MiB, MiB)), 0);
  EXPECT_TRUE(owner.messages.empty());
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code, codes::kIsAFolder);
  EXPECT_EQ(ReadFile(PartPathFor(file, 1)), (std::vector<char>{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 2)));
}

TEST_F(SplitFailureTest, MissingSourceIsReportedByTheFirstViewWithTheOpensCode) {
  // The source is opened before any name is taken: nothing is written.
  EXPECT_EQ(SplitFile(owner, Plan(file, 3 * MiB, MiB)), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  RecordingOwner big;
  EXPECT_EQ(SplitFile(big, Plan(file, 30 * MiB, 12 * MiB)), 0);
  EXPECT_EQ(big.messages, Messages{Code("lpMapAddr Error Code:", codes::kNoSuchFile)});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SplitFailureTest, SourceShorterThanThePlanIsRefusedBeforeAnyWrite) {
  // Measured longer than it is now: the split stops before it writes, with
  // the message part 1's first view would show. The old part 2 is kept.
  struct Row { std::uint64_t have, total, block; const char* message; };
  for (const Row r : {Row{MiB + MiB / 2, 3 * MiB, MiB, "Error Code:"},
                      Row{12 * MiB, 25 * MiB, 16 * MiB, "lpMapAddr Error Code:"}}) {
    SCOPED_TRACE(r.message);
    RecordingOwner o;
    WritePatternFile(file, r.have);
    WriteFile(PartPathFor(file, 2), {'o', 'l', 'd'});
    EXPECT_EQ(SplitFile(o, Plan(file, r.total, r.block)), 0);
    EXPECT_EQ(o.messages, Messages{Code(r.message, platform::ErrorShortFile())});
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path, file);
    EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 1)));
    EXPECT_EQ(ReadFile(PartPathFor(file, 2)), (std::vector<char>{'o', 'l', 'd'}));
    EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

TEST_F(SplitFailureTest, SourceCutShortDuringTheCopyFailsNotACrash) {
  if (!CanCutMappedFiles()) GTEST_SKIP() << "this system cannot cut a mapped file";
  // On the views' path part 2's view starts past the new end; the second
  // window of a windowed part was mapped before the cut and its page faults.
  // The kernel's copy finds the end early and the fallback fails in turn.
  struct Row { std::uint64_t total, block; const char* message; int views_code; };
  for (const bool views : {false, true}) {
    for (const Row r : {Row{3 * MiB, MiB, "Error Code:", codes::kViewBeyondTheEnd},
                        Row{40 * MiB, 20 * MiB, "lpMapAddr Error Code:", platform::ErrorIo()}}) {
      SCOPED_TRACE(::testing::Message() << r.message << (views ? " views" : " kernel"));
      RecordingOwner o;
      WritePatternFile(file, r.total);
      FaultyFileServices fs;
      fs.RefuseKernelCopy(views);
      // After the first window another program cuts the source to 4 KiB.
      AfterWindow cut(1, [&] { CutMappedFile(file, 4096); });
      EXPECT_EQ(SplitFile(o, Plan(file, r.total, r.block), &cut, fs), 0);
      ASSERT_EQ(o.failures.size(), 1u);
      EXPECT_EQ(o.failures[0].path, file);
      const int code = views ? r.views_code : o.failures[0].code;
      EXPECT_NE(code, 0);
      EXPECT_EQ(o.messages, Messages{Code(r.message, code)});
      EXPECT_TRUE(fs.AllReleased());
      EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
      EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    }
  }
}

TEST_F(SplitFailureTest, PartFileThatCannotBeCreatedFailsNeverOk) {
  for (std::uint64_t block : {MiB, 12 * MiB}) {
    SCOPED_TRACE(block);
    RecordingOwner o;
    WritePatternFile(file, 3 * block);
    std::filesystem::create_directory(PartPathFor(file, 2));  // a folder in the way
    EXPECT_EQ(SplitFile(o, Plan(file, 3 * block, block)), 0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", codes::kIsAFolder)});
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path, PartPathFor(file, 2));
    EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 1)), PatternBytes(0, block)));
    EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 3)));
    std::filesystem::remove(PartPathFor(file, 2));
  }
}

TEST_F(SplitFailureTest, PlanThatBreaksTheBlockCountRuleIsRefusedBeforeAnyWrite) {
  WritePatternFile(file, 3 * MiB);
  const SplitInfo bad[] = {{3 * MiB, 0, 3, file}, {3 * MiB, MiB, 2, file},
                           {3 * MiB, MiB, 4, file}};
  for (const SplitInfo& plan : bad) {
    RecordingOwner o;
    EXPECT_EQ(SplitFile(o, plan), 0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", platform::ErrorInvalidData())});
  }
  EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
}

TEST_F(SplitFailureTest, EmptySourceSplitsIntoTheIndexAlone) {
  WritePatternFile(file, 0);
  EXPECT_EQ(SplitFile(owner, Plan(file, 0, MiB)), 1);
  EXPECT_EQ(owner.messages, Messages{"Karve OK."});
  SplitInfo back;
  ASSERT_EQ(ReadIndexFile(IndexPathFor(file), back), 1);
  EXPECT_EQ(back.ullTotalSize, 0u);
  EXPECT_EQ(back.ullBlockSize, MiB);
  EXPECT_EQ(back.ullBlockCount, 0u);
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 1)));
}

class RevertFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePatternFile(file, 5 * MiB);
    ASSERT_EQ(SplitFile(owner, Plan(file, 5 * MiB, MiB)), 1);
    // A different file stands at the output path; a failed check keeps it.
    WriteFile(file, {'k', 'e', 'e', 'p'});
    owner.messages.clear();
  }
  void ExpectOutputUntouched() {
    EXPECT_EQ(ReadFile(file), (std::vector<char>{'k', 'e', 'e', 'p'}));
  }

  TempDir dir;
  std::filesystem::path file = dir / "f";
  RecordingOwner owner;
};

TEST_F(RevertFailureTest, MissingPartLeavesTheFileAtTheOutputPathAlone) {
  std::filesystem::remove(PartPathFor(file, 3));
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * MiB, MiB)), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path, PartPathFor(file, 3));
  ExpectOutputUntouched();
}

TEST_F(RevertFailureTest, ShortPartLeavesTheFileAtTheOutputPathAlone) {
  std::filesystem::resize_file(PartPathFor(file, 5), MiB - 1);
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * MiB, MiB)), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", platform::ErrorShortFile())});
  ExpectOutputUntouched();
}

TEST_F(RevertFailureTest, IndexThatCannotDescribeARebuildIsRefused) {
  const SplitInfo bad[] = {
      {5 * MiB, 0, 5, file},                       // block size 0
      {5 * MiB, MiB, 4, file},                     // parts do not cover the file
      {5 * MiB, MiB, kMaxPartCount + 1, file},     // more parts than can be named
      {~0ull, 1ull << 63, 1, file},                // count times block wraps
  };
  for (const SplitInfo& plan : bad) {
    RecordingOwner o;
    EXPECT_EQ(RevertFile(o, plan), 0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", platform::ErrorInvalidData())});
    ExpectOutputUntouched();
  }
}

TEST_F(RevertFailureTest, OutputThatCannotBeCreatedIsAFailure) {
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * MiB, MiB)), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kIsAFolder)});
}

TEST_F(RevertFailureTest, PartRemovedDuringTheCopyLeavesTheOutputAsItWas) {
  // Passes the check, then part 3 goes away before its turn.
  AfterWindow remove(2, [&] { std::filesystem::remove(PartPathFor(file, 3)); });
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * MiB, MiB), &remove), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path, PartPathFor(file, 3));
  ExpectOutputUntouched();
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

TEST_F(RevertFailureTest, PartCutShortDuringTheCopyFails) {
  if (!CanCutMappedFiles()) GTEST_SKIP() << "this system cannot cut a mapped file";
  // Part 3 passes the check at its full size, then is cut just before its
  // copy: under a mapped view on the fallback path, or before the kernel's.
  struct Row { bool views; Call call; };
  for (const Row r : {Row{true, Call::kCopy}, Row{false, Call::kKernelCopy}}) {
    SCOPED_TRACE(r.views ? "views" : "kernel");
    RecordingOwner o;
    FaultyFileServices fs;
    fs.RefuseKernelCopy(r.views);
    fs.before_call = [&](Call c, int n) {
      if (c == r.call && n == 3) CutMappedFile(PartPathFor(file, 3), 100);
    };
    EXPECT_EQ(RevertFile(o, Plan(file, 5 * MiB, MiB), nullptr, fs), 0);
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path, PartPathFor(file, 3));
    const int code = r.views ? platform::ErrorIo() : o.failures[0].code;
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", code)});
    EXPECT_TRUE(fs.AllReleased());
    ExpectOutputUntouched();
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    WriteFile(PartPathFor(file, 3), PatternBytes(2 * MiB, MiB));  // whole again
  }
}

TEST_F(RevertFailureTest, WhatIsIntendedStillWorks) {
  // Extra parts past the total need not exist; a longer part is used up to
  // its place; the file at the output path is overwritten.
  WriteFile(PartPathFor(file, 5), [] {
    auto b = PatternBytes(4 * MiB, MiB);
    b.resize(3 * MiB, 'x');
    return b;
  }());
  EXPECT_EQ(RevertFile(owner, SplitInfo{5 * MiB, MiB, 9, file}), 1);
  EXPECT_EQ(owner.messages, Messages{"Revert OK."});
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 5 * MiB)));

  RecordingOwner empty;
  EXPECT_EQ(RevertFile(empty, SplitInfo{0, MiB, 0, dir / "empty"}), 1);
  EXPECT_EQ(empty.messages, Messages{"Revert OK."});
  EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
}

}  // namespace
}  // namespace karve
