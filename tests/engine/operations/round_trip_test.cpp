// Split then revert gives the file back bit for bit, on every copy path.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "engine/index/index_file.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

#ifdef _WIN32
constexpr bool kKernelAlwaysRefuses = true;
#else
constexpr bool kKernelAlwaysRefuses = false;
#endif

struct Views {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> of(const FaultyFileServices& fs,
                                                          const std::filesystem::path& file) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& v : fs.views())
      if (v.file == file) out.emplace_back(v.offset, v.length);
    return out;
  }
};

TEST(RoundTripTest, EveryCopyPathGivesTheFileBack) {
  struct Row {
    std::uint64_t size, block;
  };
  const Row rows[] = {
      {0, kMiB},                          // no parts at all
      {1, kMiB},                          // one byte
      {3 * kMiB, kMiB},                   // exact multiple
      {5 * kMiB + 3, kMiB},               // a 3-byte last part
      {20 * kMiB, 10 * kMiB},             // parts of exactly one window
      {20 * kMiB + 2, 10 * kMiB + 1},     // one byte past a window: two windows
      {45 * kMiB, 20 * kMiB},             // two full windows, then a short part
      {50 * kMiB + 7, 25 * kMiB},         // windows of 10, 10 and 5 MiB
      {5 * kMiB, kMiB + 1},               // not a multiple of 64 KiB
      {31 * kMiB + 5, 10 * kMiB + 4097},  // windowed and unaligned
      {30 * kMiB, 12 * kMiB},             // windowed reverts, short last part
  };
  // The kernel copies; where it refuses (another file system), the views do;
  // where the file system takes unbuffered writes, buffers read from the
  // source are written around the cache.
  for (const CopyPath path : kEveryCopyPath) {
    const bool views = path == CopyPath::kViews;
    const bool unbuffered = path == CopyPath::kUnbuffered;
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << r.size << " / " << r.block << " " << CopyPathName(path));
      TempDir dir;
      const auto file = dir / "data.bin";
      WritePatternFile(file, r.size);
      const SplitInfo plan = PlanFor(file, r.block);

      FaultyFileServices fs;
      fs.TakePath(path);
      RecordingOwner owner;
      ProgressLog progress;
      ASSERT_EQ(SplitFile(owner, plan, &progress, fs), 1);
      EXPECT_EQ(owner.messages, std::vector<std::string>{"Karve OK."});
      EXPECT_EQ(progress.last_, r.size);
      // The path asked for is the one taken; Windows copies through views only.
      const bool expect_views = (views || kKernelAlwaysRefuses) && r.size != 0 && !unbuffered;
      EXPECT_EQ(!fs.views().empty(), expect_views);
      EXPECT_EQ(fs.calls(Call::kWriteAt) != 0, unbuffered && r.size != 0);
      EXPECT_TRUE(fs.AllReleased());
      for (std::uint64_t n = 1; n <= plan.ullBlockCount; ++n) {
        const std::uint64_t at = (n - 1) * r.block;
        const auto part = PartPathFor(file, static_cast<int>(n));
        ASSERT_TRUE(SameBytes(ReadFile(part), PatternBytes(at, std::min(r.block, r.size - at))))
            << part;
      }
      EXPECT_FALSE(
          std::filesystem::exists(PartPathFor(file, static_cast<int>(plan.ullBlockCount) + 1)));
      EXPECT_EQ(std::filesystem::file_size(IndexPathFor(file)),
                IndexFileSizeFor(plan.ullBlockCount));

      std::filesystem::remove(file);
      SplitInfo back;
      IndexChecksums back_sums;
      ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &back, &back_sums,
                                karve::platform::SystemFileServices())
                      .ok());
      ASSERT_TRUE(back_sums.present);
      FaultyFileServices rfs;
      rfs.TakePath(path);
      RecordingOwner revert_owner;
      ProgressLog revert_progress;
      ASSERT_EQ(RevertFile(revert_owner, back, back_sums, &revert_progress, rfs), 1);
      EXPECT_EQ(revert_owner.messages, std::vector<std::string>{"Revert OK."});
      EXPECT_EQ(revert_progress.last_, r.size);
      const bool revert_unbuffered = unbuffered && r.size != 0;
      EXPECT_EQ(rfs.calls(Call::kWriteAt) != 0, revert_unbuffered);
      EXPECT_EQ(!rfs.views().empty(),
                r.size != 0 && !revert_unbuffered && (views || kKernelAlwaysRefuses));
      EXPECT_TRUE(rfs.AllReleased());
      ASSERT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, r.size)));
      // The index and the parts stay where they were, and nothing unfinished.
      EXPECT_EQ(std::filesystem::file_size(IndexPathFor(file)),
                IndexFileSizeFor(plan.ullBlockCount));
      if (plan.ullBlockCount > 0) {
        EXPECT_TRUE(std::filesystem::exists(PartPathFor(file, 1)));
      }
      EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    }
  }
}

// The options' threshold alone decides, where the volume takes unbuffered
// writes: the defaults are what the front ends run, so a small durable run
// goes through the cache, and from the threshold's byte on it goes around.
TEST(RoundTripTest, TheThresholdDecidesWhichDurableRunsWriteAroundTheCache) {
  constexpr std::uint64_t kSize = 3 * kMiB + 5;
  struct Row {
    const char* name;
    bool durable;
    std::optional<std::uint64_t> from;  // none: the defaults'
    bool around;
  };
  const Row rows[] = {
      {"the defaults", true, std::nullopt, false},
      {"from the file's size", true, kSize, true},
      {"from one byte past it", true, kSize + 1, false},
      {"from the first byte", true, 0, true},
      {"not durable", false, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SplitOptions split{.durable = r.durable};
    RevertOptions revert{.durable = r.durable};
    if (r.from) split.around_cache_from = revert.around_cache_from = *r.from;
    TempDir dir;
    const auto file = dir / "data.bin";
    WritePatternFile(file, kSize);
    FaultyFileServices fs;
    fs.TakePath(CopyPath::kUnbuffered);
    RecordingOwner owner;
    ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs, {}, split), 1);
    EXPECT_EQ(fs.calls(Call::kWriteAt) != 0, r.around);

    std::filesystem::remove(file);
    SplitInfo back;
    IndexChecksums back_sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &back, &back_sums, karve::platform::SystemFileServices())
            .ok());
    FaultyFileServices rfs;
    rfs.TakePath(CopyPath::kUnbuffered);
    ASSERT_EQ(RevertFile(owner, back, back_sums, nullptr, rfs, {}, revert), 1);
    EXPECT_EQ(rfs.calls(Call::kWriteAt) != 0, r.around);
    ASSERT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, kSize)));
    EXPECT_EQ(owner.messages, (std::vector<std::string>{"Karve OK.", "Revert OK."}));
  }
}

// Written out and dropped from the cache; false where it stays there.
bool MakeCold(const std::filesystem::path& path) {
  platform::FileServices& fs = platform::SystemFileServices();
  if (!fs.SyncFileData(path)) return false;
  platform::ScopedFile file(fs, fs.OpenForRead(path));
  if (!file.valid()) return false;
  fs.DropCached(file.get(), 0, 0);
  return CachedOf(path) == std::uint64_t{0};
}

// Runs `run` with the cache as `prepare` leaves it (false: it could not),
// beside a witness file read in first, which the run never touches; `run`
// notes what it left before the witness is looked at. Pages another program
// drops (or a machine short of memory evicts, oldest first) meanwhile would
// pass for the run's own doing: the witness shows them gone, and the run is
// made again. False when that happened each time.
bool RunBesideAWitness(const std::filesystem::path& witness, const std::function<bool()>& prepare,
                       const std::function<void()>& run) {
  const std::uint64_t size = std::filesystem::file_size(witness);
  for (int attempt = 0; attempt < 5; ++attempt) {
    ReadFile(witness);
    if (!prepare() || CachedOf(witness) != size) continue;
    run();
    if (CachedOf(witness) == size) return true;
  }
  return false;
}

// Written around the cache, a durable run reads its source through it; what
// it found there stays, and what it did not is dropped once read: the
// user's cache is left as the run found it.
TEST(RoundTripTest, AroundTheCacheASourceLeavesItAsItWas) {
  TempDir dir;
  const auto file = dir / "data.bin";
  const auto witness = dir / "witness.bin";
  constexpr std::uint64_t kSize = 45 * kMiB + 3;  // windows of 10 MiB, a short part
  WritePatternFile(file, kSize);
  WritePatternFile(witness, 8 * kMiB);
  if (!CachedOf(file) || !MakeCold(file))
    GTEST_SKIP() << "the cache cannot be asked or emptied here";
  const SplitInfo plan = PlanFor(file, 20 * kMiB);
  RecordingOwner owner;
  {
    FaultyFileServices fs;
    fs.TakePath(CopyPath::kUnbuffered);
    ASSERT_EQ(SplitFile(owner, plan, nullptr, fs), 1);
    if (fs.calls(Call::kWriteAt) == 0) GTEST_SKIP() << "no writes around the cache here";
  }
  // Whatever else the machine does, nothing puts the pages back.
  EXPECT_EQ(CachedOf(file), std::uint64_t{0});

  // Cached before: still cached after, whole.
  std::optional<std::uint64_t> source_left;
  const auto split = [&] {
    FaultyFileServices fs;
    fs.TakePath(CopyPath::kUnbuffered);
    ASSERT_EQ(SplitFile(owner, plan, nullptr, fs), 1);
    source_left = CachedOf(file);
  };
  const auto cached = [&] {
    ReadFile(file);
    return CachedOf(file) == kSize;
  };
  if (!RunBesideAWitness(witness, cached, split))
    GTEST_SKIP() << "pages were dropped during every run";
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(source_left, kSize);

  // The revert's parts alike, one cold and the others cached.
  std::filesystem::remove(file);
  SplitInfo back;
  IndexChecksums back_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &back, &back_sums, karve::platform::SystemFileServices())
          .ok());
  const auto parts_cached = [&] {
    for (int n = 1; n <= 3; ++n) ReadFile(PartPathFor(file, n));
    return MakeCold(PartPathFor(file, 2)) && CachedOf(PartPathFor(file, 1)) == 20 * kMiB &&
           CachedOf(PartPathFor(file, 3)) == 5 * kMiB + 3;
  };
  std::optional<std::uint64_t> parts_left[3];
  const auto revert = [&] {
    std::filesystem::remove(file);
    FaultyFileServices fs;
    fs.TakePath(CopyPath::kUnbuffered);
    ASSERT_EQ(RevertFile(owner, back, back_sums, nullptr, fs), 1);
    for (int n = 1; n <= 3; ++n) parts_left[n - 1] = CachedOf(PartPathFor(file, n));
  };
  if (!RunBesideAWitness(witness, parts_cached, revert))
    GTEST_SKIP() << "pages were dropped during every run";
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, kSize)));
  EXPECT_EQ(parts_left[0], 20 * kMiB);
  EXPECT_EQ(parts_left[1], std::uint64_t{0});
  EXPECT_EQ(parts_left[2], 5 * kMiB + 3);
}

TEST(RoundTripTest, ViewsFollowTheBlockSizeAndNeverExceedTenMiB) {
  // Views are the fallback where the kernel cannot copy: refused here.
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 30 * kMiB);
  const SplitInfo plan = PlanFor(file, 12 * kMiB);
  FaultyFileServices fs;
  fs.TakePath(CopyPath::kViews);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, plan, nullptr, fs), 1);
  using V = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Source views at 0, 10, 12, 22 MiB (windowed parts), then one view of part 3.
  EXPECT_EQ(Views().of(fs, file), (V{{0, 10 * kMiB},
                                     {10 * kMiB, 2 * kMiB},
                                     {12 * kMiB, 10 * kMiB},
                                     {22 * kMiB, 2 * kMiB},
                                     {24 * kMiB, 6 * kMiB}}));
  // Parts are written under their temporary names.
  EXPECT_EQ(Views().of(fs, TemporaryPathFor(PartPathFor(file, 1))),
            (V{{0, 10 * kMiB}, {10 * kMiB, 2 * kMiB}}));
  EXPECT_EQ(Views().of(fs, TemporaryPathFor(PartPathFor(file, 3))), (V{{0, 6 * kMiB}}));
  // Every written window is flushed on its way out.
  EXPECT_EQ(fs.calls(testing::Call::kFlushView), 5);
  EXPECT_LE(fs.most_views_at_once(), 2u);
  EXPECT_TRUE(fs.AllReleased());

  std::filesystem::remove(file);
  SplitInfo back;
  IndexChecksums back_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &back, &back_sums, karve::platform::SystemFileServices())
          .ok());
  FaultyFileServices rfs;
  rfs.TakePath(CopyPath::kViews);
  ASSERT_EQ(RevertFile(owner, back, back_sums, nullptr, rfs), 1);
  // The windows follow each part: 10 + 2, 10 + 2, then 6 MiB.
  EXPECT_EQ(Views().of(rfs, TemporaryPathFor(file)), (V{{0, 10 * kMiB},
                                                        {10 * kMiB, 2 * kMiB},
                                                        {12 * kMiB, 10 * kMiB},
                                                        {22 * kMiB, 2 * kMiB},
                                                        {24 * kMiB, 6 * kMiB}}));
  EXPECT_TRUE(rfs.AllReleased());
  // What the system mapped, not only what was asked for: a view that mapped
  // the whole part, or a window past its end, would show here.
  for (const auto* log : {&fs.views(), &rfs.views()})
    for (const auto& v : *log) EXPECT_LE(v.mapped, MAP_WINDOW_SIZE) << v.file << " @" << v.offset;
  EXPECT_EQ(rfs.calls(testing::Call::kFlushView), 5);
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 30 * kMiB)));
}

// A new set replaces the old one whole: its parts past the new count go too,
// while names that only look like parts stay.
TEST(RoundTripTest, SplitReplacesTheOldSetWhole) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 2 * kMiB);
  karve::testing::WriteFile(PartPathFor(file, 1), std::vector<char>(5 * kMiB, 'x'));
  karve::testing::WriteFile(PartPathFor(file, 3), {'o', 'l', 'd'});
  karve::testing::WriteFile(PartPathFor(file, 12), {'o', 'l', 'd'});
  const std::vector<std::filesystem::path> kept = {dir / "f.PART_03", dir / "f.PART_3x",
                                                   dir / "f.PART_", dir / "g.PART_3"};
  for (const auto& p : kept) karve::testing::WriteFile(p, {'k'});
  karve::testing::WriteFile(IndexPathFor(file), std::vector<char>(40, 'x'));
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
  EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 1)), PatternBytes(0, kMiB)));
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 3)));
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 12)));
  for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_EQ(ReadFile(IndexPathFor(file)).size(), IndexFileSizeFor(2));
}

}  // namespace
}  // namespace karve
