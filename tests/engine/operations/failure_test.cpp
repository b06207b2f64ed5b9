// What split and revert show, return and leave on disk when something fails.
#include <gtest/gtest.h>

#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/recovery/recovery_code.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

SplitInfo Plan(const std::filesystem::path& file, std::uint64_t total, std::uint64_t block) {
  return SplitInfo{total, block, BlockCountFor(total, block), file};
}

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

TEST_F(SplitFailureTest, IndexThatCannotBeCreatedEndsItWithItsCodeTouchingNothing) {
  WritePatternFile(file, 3 * kMiB);
  WriteFile(PartPathFor(file, 1), {'o', 'l', 'd'});
  std::filesystem::create_directory(IndexPathFor(file));
  EXPECT_EQ(SplitFile(owner, Plan(file, 3 * kMiB, kMiB)), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kIsAFolder)});
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), codes::kIsAFolder);
  EXPECT_EQ(ReadFile(PartPathFor(file, 1)), (std::vector<char>{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 2)));
}

TEST_F(SplitFailureTest, MissingSourceIsReportedByTheFirstViewWithTheOpensCode) {
  // The source is opened before any name is taken: nothing is written.
  EXPECT_EQ(SplitFile(owner, Plan(file, 3 * kMiB, kMiB)), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  RecordingOwner big;
  EXPECT_EQ(SplitFile(big, Plan(file, 30 * kMiB, 12 * kMiB)), 0);
  EXPECT_EQ(big.messages, Messages{Code("lpMapAddr Error Code:", codes::kNoSuchFile)});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(SplitFailureTest, SourceShorterThanThePlanIsRefusedBeforeAnyWrite) {
  // Measured longer than it is now: the split stops before it writes, with
  // the message part 1's first view would show. The old part 2 is kept.
  struct Row {
    std::uint64_t have, total, block;
    const char* message;
  };
  for (const Row r : {Row{kMiB + kMiB / 2, 3 * kMiB, kMiB, "Error Code:"},
                      Row{12 * kMiB, 25 * kMiB, 16 * kMiB, "lpMapAddr Error Code:"}}) {
    SCOPED_TRACE(r.message);
    RecordingOwner o;
    WritePatternFile(file, r.have);
    WriteFile(PartPathFor(file, 2), {'o', 'l', 'd'});
    EXPECT_EQ(SplitFile(o, Plan(file, r.total, r.block)), 0);
    EXPECT_EQ(o.messages, Messages{Code(r.message, platform::ErrorShortFile())});
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path(), file);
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
  struct Row {
    std::uint64_t total, block;
    const char* message;
    int views_code;
  };
  for (const CopyPath path : kEveryCopyPath) {
    const bool views = path == CopyPath::kViews;
    for (const Row r : {Row{3 * kMiB, kMiB, "Error Code:", codes::kViewBeyondTheEnd},
                        Row{40 * kMiB, 20 * kMiB, "lpMapAddr Error Code:", platform::ErrorIo()}}) {
      SCOPED_TRACE(::testing::Message() << r.message << " " << CopyPathName(path));
      RecordingOwner o;
      WritePatternFile(file, r.total);
      FaultyFileServices fs;
      fs.TakePath(path);
      // After the first window another program cuts the source to 4 KiB.
      AfterWindow cut(1, [&] { CutMappedFile(file, 4096); });
      EXPECT_EQ(SplitFile(o, Plan(file, r.total, r.block), &cut, fs), 0);
      ASSERT_EQ(o.failures.size(), 1u);
      EXPECT_EQ(o.failures[0].path(), file);
      const int code = views ? r.views_code : o.failures[0].code();
      EXPECT_NE(code, 0);
      EXPECT_EQ(o.messages, Messages{Code(r.message, code)});
      EXPECT_TRUE(fs.AllReleased());
      EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
      EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    }
  }
}

TEST_F(SplitFailureTest, AnUnbufferedWriteThatFailsNamesThePartNeverOk) {
  // Written on the run's second thread: its failure still stops the run,
  // about the part it was writing, and nothing of the new set stays.
  for (const int n : {1, 3, 5}) {
    SCOPED_TRACE(n);
    RecordingOwner o;
    WritePatternFile(file, 5 * kMiB + 7);
    FaultyFileServices fs;
    fs.TakePath(CopyPath::kUnbuffered);
    fs.FailNth(Call::kWriteAt, n, EIO);
    EXPECT_EQ(SplitFile(o, Plan(file, 5 * kMiB + 7, kMiB), nullptr, fs), 0);
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path(), PartPathFor(file, n));
    EXPECT_EQ(o.failures[0].what(), "the part file could not be written");
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", EIO)});
    EXPECT_TRUE(fs.AllReleased());
    EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
    EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 1)));
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

TEST_F(SplitFailureTest, PartFileThatCannotBeCreatedFailsNeverOk) {
  for (std::uint64_t block : {kMiB, 12 * kMiB}) {
    SCOPED_TRACE(block);
    RecordingOwner o;
    WritePatternFile(file, 3 * block);
    std::filesystem::create_directory(PartPathFor(file, 2));  // a folder in the way
    EXPECT_EQ(SplitFile(o, Plan(file, 3 * block, block)), 0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", codes::kIsAFolder)});
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path(), PartPathFor(file, 2));
    // Found before a byte is written; a failed split leaves nothing of its own.
    EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 1)));
    EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 3)));
    std::filesystem::remove(PartPathFor(file, 2));
  }
}

TEST_F(SplitFailureTest, PlanThatBreaksTheBlockCountRuleIsRefusedBeforeAnyWrite) {
  WritePatternFile(file, 3 * kMiB);
  const SplitInfo bad[] = {{3 * kMiB, 0, 3, file},
                           {3 * kMiB, kMiB, 2, file},
                           {3 * kMiB, kMiB, 4, file},
                           {3 * kMiB, kMiB / 2, 6, file}};  // below the smallest block
  for (const SplitInfo& plan : bad) {
    RecordingOwner o;
    EXPECT_EQ(SplitFile(o, plan), 0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", platform::ErrorInvalidData())});
  }
  EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
}

TEST_F(SplitFailureTest, RecoveryCountNoSplitCanHaveIsRefusedBeforeAnyWrite) {
  // 256 leave a group no room for a part; the count once divided by that
  // room. Refused before the run takes a name: even a killed run's leftover
  // stays where it is.
  WritePatternFile(file, 3 * kMiB);
  const auto leftover = TemporaryPathFor(PartPathFor(file, 1));
  WriteFile(leftover, {'x'});
  for (const unsigned count : {256u, 4096u}) {
    SCOPED_TRACE(count);
    RecordingOwner o;
    EXPECT_EQ(SplitFile(o, Plan(file, 3 * kMiB, kMiB), nullptr, platform::SystemFileServices(), {},
                        SplitOptions{.recovery = count, .around_cache_from = 0}),
              0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", platform::ErrorInvalidData())});
    EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"src", leftover.filename().string()}));
  }
}

TEST_F(SplitFailureTest, ABuildWithoutTheCoderRefusesRecoveryFilesLeavingNothing) {
  if (RecoveryAvailable()) GTEST_SKIP() << "this build has the coder";
  WritePatternFile(file, 3 * kMiB);
  RecordingOwner o;
  EXPECT_EQ(SplitFile(o, Plan(file, 3 * kMiB, kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{.recovery = 2, .around_cache_from = 0}),
            0);
  EXPECT_EQ(o.messages, Messages{Code("Error Code:", platform::ErrorInvalidData())});
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_EQ(o.failures[0].what(), kNoRecoveryWriteText);
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"src"});
}

TEST_F(SplitFailureTest, EmptySourceSplitsIntoTheIndexAlone) {
  WritePatternFile(file, 0);
  EXPECT_EQ(SplitFile(owner, Plan(file, 0, kMiB)), 1);
  EXPECT_EQ(owner.messages, Messages{"Karve OK."});
  SplitInfo back;
  IndexChecksums back_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &back, &back_sums, karve::platform::SystemFileServices())
          .ok());
  EXPECT_EQ(back.ullTotalSize, 0u);
  EXPECT_EQ(back.ullBlockSize, kMiB);
  EXPECT_EQ(back.ullBlockCount, 0u);
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 1)));
}

class RevertFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePatternFile(file, 5 * kMiB);
    ASSERT_EQ(SplitFile(owner, Plan(file, 5 * kMiB, kMiB)), 1);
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

TEST_F(RevertFailureTest, AnUnbufferedWriteThatFailsNamesTheOutput) {
  FaultyFileServices fs;
  fs.TakePath(CopyPath::kUnbuffered);
  fs.FailNth(Call::kWriteAt, 1, EIO);  // the five parts go out in one write
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}, nullptr, fs), 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path(), file);
  EXPECT_EQ(owner.failures[0].what(), "the output file could not be written");
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", EIO)});
  EXPECT_TRUE(fs.AllReleased());
  ExpectOutputUntouched();
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

TEST_F(RevertFailureTest, MissingPartLeavesTheFileAtTheOutputPathAlone) {
  std::filesystem::remove(PartPathFor(file, 3));
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path(), PartPathFor(file, 3));
  ExpectOutputUntouched();
}

TEST_F(RevertFailureTest, ShortPartLeavesTheFileAtTheOutputPathAlone) {
  std::filesystem::resize_file(PartPathFor(file, 5), kMiB - 1);
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", platform::ErrorShortFile())});
  ExpectOutputUntouched();
}

TEST_F(RevertFailureTest, IndexThatCannotDescribeARebuildIsRefused) {
  const SplitInfo bad[] = {
      {5 * kMiB, 0, 5, file},                     // block size 0
      {5 * kMiB, kMiB, 4, file},                  // parts do not cover the file
      {5 * kMiB, kMiB, kMaxPartCount + 1, file},  // more parts than can be named
      {~0ull, 1ull << 63, 1, file},               // count times block wraps
  };
  for (const SplitInfo& plan : bad) {
    RecordingOwner o;
    EXPECT_EQ(RevertFile(o, plan, IndexChecksums{}), 0);
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", platform::ErrorInvalidData())});
    ExpectOutputUntouched();
  }
}

TEST_F(RevertFailureTest, OutputThatCannotBeCreatedIsAFailure) {
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(RevertFile(owner, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}), 0);
  EXPECT_EQ(owner.messages, Messages{Code("Error Code:", codes::kIsAFolder)});
}

TEST_F(RevertFailureTest, PartRemovedAfterTheCheckIsCopiedOrFailsAboutThePart) {
  // Part 3 passes the check, then its name goes away before its turn. A part
  // the check kept open is still read whole; one past the budget of open
  // files is opened again at its turn, and its loss fails the revert.
  for (const std::size_t budget : {std::size_t{100}, std::size_t{2}}) {
    SCOPED_TRACE(budget);
    WriteFile(PartPathFor(file, 3), PatternBytes(2 * kMiB, kMiB));
    WriteFile(file, {'k', 'e', 'e', 'p'});
    RecordingOwner o;
    FaultyFileServices fs;
    fs.open_file_budget = budget;
    AfterWindow remove(2, [&] { std::filesystem::remove(PartPathFor(file, 3)); });
    if (budget > 3) {
      EXPECT_EQ(RevertFile(o, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}, &remove, fs), 1);
      EXPECT_EQ(o.messages, Messages{"Revert OK."});
      EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 5 * kMiB)));
    } else {
      EXPECT_EQ(RevertFile(o, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}, &remove, fs), 0);
      EXPECT_EQ(o.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
      ASSERT_EQ(o.failures.size(), 1u);
      EXPECT_EQ(o.failures[0].path(), PartPathFor(file, 3));
      ExpectOutputUntouched();
    }
    EXPECT_TRUE(fs.AllReleased());
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

TEST_F(RevertFailureTest, PartCutShortDuringTheCopyFails) {
  if (!CanCutMappedFiles()) GTEST_SKIP() << "this system cannot cut a mapped file";
  // Part 3 passes the check at its full size, then is cut just before its
  // copy: under a mapped view on the fallback path, or before the kernel's.
  struct Row {
    bool views;
    Call call;
  };
  for (const Row r : {Row{true, Call::kCopy}, Row{false, Call::kKernelCopy}}) {
    SCOPED_TRACE(r.views ? "views" : "kernel");
    RecordingOwner o;
    FaultyFileServices fs;
    fs.TakePath(r.views ? CopyPath::kViews : CopyPath::kKernel);
    fs.before_call = [&](Call c, int n) {
      if (c == r.call && n == 3) CutMappedFile(PartPathFor(file, 3), 100);
    };
    EXPECT_EQ(RevertFile(o, Plan(file, 5 * kMiB, kMiB), IndexChecksums{}, nullptr, fs), 0);
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path(), PartPathFor(file, 3));
    const int code = r.views ? platform::ErrorIo() : o.failures[0].code();
    EXPECT_EQ(o.messages, Messages{Code("Error Code:", code)});
    EXPECT_TRUE(fs.AllReleased());
    ExpectOutputUntouched();
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    WriteFile(PartPathFor(file, 3), PatternBytes(2 * kMiB, kMiB));  // whole again
  }
}

TEST_F(RevertFailureTest, IndexThatCanNoLongerBeReadFailsAboutTheIndex) {
  // The part hashes stay in the index and are read when the parts come up.
  // When that read fails, the revert and the check fail about the index,
  // and the output is left as it was.
  constexpr int kInjected = 1234;  // no system code, so it can be told apart
  FaultyFileServices index_fs;
  {
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, &sums, index_fs).ok());
    index_fs.FailNth(Call::kReadAt, index_fs.calls(Call::kReadAt) + 1, kInjected);
    EXPECT_EQ(RevertFile(owner, info, sums), 0);
    EXPECT_EQ(owner.messages, Messages{Code(kInjected)});
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].path(), IndexPathFor(file));
    ExpectOutputUntouched();
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));

    index_fs.FailNth(Call::kReadAt, index_fs.calls(Call::kReadAt) + 1, kInjected);
    PartCheck check;
    const Status s =
        CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices());
    EXPECT_EQ(s.code(), kInjected);
    EXPECT_EQ(s.path(), IndexPathFor(file));
    EXPECT_FALSE(check.checksums_compared);
    EXPECT_FALSE(index_fs.AllReleased());  // held by the plan's checksums
  }
  EXPECT_TRUE(index_fs.AllReleased());
}

TEST_F(RevertFailureTest, WhatIsIntendedStillWorks) {
  // Extra parts past the total need not exist; a longer part is used up to
  // its place; the file at the output path is overwritten.
  WriteFile(PartPathFor(file, 5), [] {
    auto b = PatternBytes(4 * kMiB, kMiB);
    b.resize(3 * kMiB, 'x');
    return b;
  }());
  EXPECT_EQ(RevertFile(owner, SplitInfo{5 * kMiB, kMiB, 9, file}, IndexChecksums{}), 1);
  EXPECT_EQ(owner.messages, Messages{"Revert OK."});
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 5 * kMiB)));

  RecordingOwner empty;
  EXPECT_EQ(RevertFile(empty, SplitInfo{0, kMiB, 0, dir / "empty"}, IndexChecksums{}), 1);
  EXPECT_EQ(empty.messages, Messages{"Revert OK."});
  EXPECT_EQ(std::filesystem::file_size(dir / "empty"), 0u);
}

// A crafted index: one byte of data, but a count of parts as high as names
// go. Only part 1 holds data, so only part 1 is ever looked at.
TEST(CraftedIndexTest, HugeCountForOneByteLooksAtPartOneAlone) {
  TempDir dir;
  const auto file = dir / "f";
  const SplitInfo crafted{1, kMiB, kMaxPartCount, file};
  const auto head = Encoded(crafted, IndexChecksums{});  // 24 bytes: no checksums
  WriteFile(IndexPathFor(file), std::vector<char>(reinterpret_cast<const char*>(head.data()),
                                                  reinterpret_cast<const char*>(head.data()) + 24));
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(info.ullBlockCount, kMaxPartCount);

  // Without part 1: named at once.
  RecordingOwner missing;
  FaultyFileServices none;
  EXPECT_EQ(RevertFile(missing, info, sums, nullptr, none), 0);
  EXPECT_EQ(missing.messages, Messages{Code("Error Code:", codes::kNoSuchFile)});
  ASSERT_EQ(missing.failures.size(), 1u);
  EXPECT_EQ(missing.failures[0].path(), PartPathFor(file, 1));
  EXPECT_LE(none.calls(Call::kOpenForRead), 1);

  WriteFile(PartPathFor(file, 1), {'z'});
  FaultyFileServices check_fs;
  PartCheck check;
  ASSERT_TRUE(CheckParts(info, sums, true, &check, nullptr, check_fs).ok());
  EXPECT_TRUE(check.ok());
  EXPECT_EQ(check.parts_needed, 1u);
  EXPECT_EQ(check_fs.calls(Call::kOpenForRead), 1);

  FaultyFileServices fs;
  RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, info, sums, nullptr, fs), 1);
  EXPECT_EQ(owner.messages, Messages{"Revert OK."});
  EXPECT_EQ(ReadFile(file), std::vector<char>{'z'});
  // The part once, for the check and the copy; the index for its identity;
  // names of the output and its temporary file. Nothing per part past the end.
  EXPECT_EQ(fs.calls(Call::kOpenForRead), 2);
  EXPECT_LE(fs.calls(Call::kGetPathId), 2);
  EXPECT_LE(fs.calls(Call::kGetFileId), 3);
}

// Names a run would write that are files it reads: refused with the
// same-file code before anything is written, so none of them can be lost.
TEST(SameNameTest, SplitRefusesANameItWouldWriteThatIsTheSource) {
  const char* const sources[] = {
      "x.INDEX",                 // the index
      "x.PART_2",                // a part
      "x.INDEX.karve-partial",   // the index's temporary name
      "x.PART_3.karve-partial",  // a part's temporary name
  };
  for (const char* name : sources) {
    SCOPED_TRACE(name);
    TempDir dir;
    const auto source = dir / name;
    WritePatternFile(source, 3 * kMiB);
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, testing::PlanFor(source, kMiB), nullptr,
                        platform::SystemFileServices(), dir / "x"),
              0);
    EXPECT_EQ(owner.messages, Messages{Code("Error Code:", platform::ErrorSameFile())});
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), platform::ErrorSameFile());
    EXPECT_EQ(testing::NamesIn(dir.path()), std::vector<std::string>{name});
    EXPECT_TRUE(SameBytes(ReadFile(source), PatternBytes(0, 3 * kMiB)));
  }
}

TEST(SameNameTest, OnlyNamesTheFolderHoldsAreLookedAt) {
  // One listing of the folder stands for a look at every name of the run:
  // with none of them there, the lookups do not grow with the parts. A name
  // that is there is still looked at, and the source under it refused.
  TempDir dir;
  const auto source = dir / "x";
  WritePatternFile(source, 40 * kMiB);
  RecordingOwner owner;
  FaultyFileServices fs;
  ASSERT_EQ(SplitFile(owner, testing::PlanFor(source, kMiB), nullptr, fs), 1);
  EXPECT_LE(fs.calls(Call::kGetPathId), 4);

  std::filesystem::remove(dir / "x.PART_33");
  std::filesystem::create_hard_link(source, dir / "x.PART_33");
  RecordingOwner again;
  EXPECT_EQ(SplitFile(again, testing::PlanFor(source, kMiB)), 0);
  EXPECT_EQ(again.messages, Messages{Code("Error Code:", platform::ErrorSameFile())});
  EXPECT_TRUE(SameBytes(ReadFile(source), PatternBytes(0, 40 * kMiB)));
}

TEST(SameNameTest, SourceNamedLikeALeftoverPartIsNoLeftover) {
  // A part number past this split's count: not a name it writes, and not a
  // leftover to clear either, being the very file it reads.
  TempDir dir;
  const auto source = dir / "x.PART_7.karve-partial";
  WritePatternFile(source, 3 * kMiB);
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, testing::PlanFor(source, kMiB), nullptr,
                      platform::SystemFileServices(), dir / "x"),
            1);
  EXPECT_TRUE(SameBytes(ReadFile(source), PatternBytes(0, 3 * kMiB)));
  EXPECT_TRUE(SameBytes(ReadFile(dir / "x.PART_3"), PatternBytes(2 * kMiB, kMiB)));
}

TEST(SameNameTest, RevertRefusesAnOutputThatIsAnInput) {
  TempDir dir;
  // Named so that "<output>.karve-partial" can be the index itself.
  const auto file = dir / "o.karve-p";
  WritePatternFile(file, 3 * kMiB);
  RecordingOwner split_owner;
  ASSERT_EQ(SplitFile(split_owner, testing::PlanFor(file, kMiB)), 1);
  std::filesystem::remove(file);
  const auto index = dir / "o.karve-partial";
  std::filesystem::rename(IndexPathFor(file), index);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(ReadIndexFile(index, &info, &sums, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(info.strFilePath, file);
  const auto index_bytes = ReadFile(index);
  const auto names = testing::NamesIn(dir.path());
  const std::filesystem::path outputs[] = {
      index,                 // the index
      PartPathFor(file, 1),  // a part
      PartPathFor(file, 3),  // the last part
      dir / "o",             // its temporary name is the index
  };
  for (const auto& output : outputs) {
    SCOPED_TRACE(output);
    RecordingOwner owner;
    EXPECT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), output), 0);
    EXPECT_EQ(owner.messages, Messages{Code("Error Code:", platform::ErrorSameFile())});
    EXPECT_EQ(testing::NamesIn(dir.path()), names);
    EXPECT_EQ(ReadFile(index), index_bytes);
    EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 1)), PatternBytes(0, kMiB)));
    EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 3)), PatternBytes(2 * kMiB, kMiB)));
  }
  // Elsewhere the same index rebuilds the file.
  RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), dir / "copy"),
            1);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "copy"), PatternBytes(0, 3 * kMiB)));
}

}  // namespace
}  // namespace karve
