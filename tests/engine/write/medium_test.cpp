// The medium a set goes to, modelled by the double: a file system's
// file-size limit and free room refused before the first byte, the set read
// back from the device (and a device that gives back other bytes), and the
// parts of a revert gathered from several folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"
#include "engine/write/medium.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"
#include "text/messages.h"

namespace karve {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

platform::VolumeFacts Fat32() {
  platform::VolumeFacts facts;
  facts.file_system = "FAT32";
  facts.max_file_size = 4 * kGiB - 1;
  return facts;
}

// The files a folder holds, less the source of the split.
std::vector<std::string> SetFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names = NamesIn(folder);
  names.erase(std::remove(names.begin(), names.end(), "src.bin"), names.end());
  return names;
}

TEST(MediumLimitTest, FatRefusesABlockOverItsLimitBeforeWritingAndSaysTheLargestThatFits) {
  TempDir dir;
  const auto src = dir / "src.bin";
  MakeSparseFile(src, 5 * kGiB);
  FaultyFileServices fs;
  fs.volume_facts = Fat32();
  RecordingOwner owner;
  const SplitInfo plan = PlanFor(src, 4 * kGiB);
  EXPECT_EQ(SplitFile(owner, plan, nullptr, fs), 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), platform::ErrorFileTooLarge());
  // The engine gives the figures; the front ends' words for them are these.
  const std::optional<VolumeShortfall>& over = owner.failures[0].shortfall();
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ(over->limit, VolumeShortfall::Limit::kFileSize);
  EXPECT_EQ(over->file_system, "FAT32");
  EXPECT_EQ(over->max_file_size, 4 * kGiB - 1);
  EXPECT_EQ(over->largest_block, 4095 * kMiB);
  EXPECT_EQ(FailureAccount(owner.failures[0]),
            "FAT32 holds files up to 4 GiB - 1 byte: choose a block of at most 4095 MiB");
  EXPECT_EQ(fs.calls(Call::kCreateTemporary), 0);
  EXPECT_TRUE(SetFiles(dir.path()).empty());
  EXPECT_TRUE(fs.AllReleased());

  // The block it names passes the same check; one recovery file of that
  // block passes too.
  SplitInfo fits = plan;
  fits.ullBlockSize = 4095 * kMiB;
  fits.ullBlockCount = BlockCountFor(fits.ullTotalSize, fits.ullBlockSize);
  EXPECT_TRUE(CheckSetFits(fs, dir.path(), fits, 0, true, std::nullopt).ok());
  if (RecoveryAvailable()) {
    EXPECT_TRUE(CheckSetFits(fs, dir.path(), fits, 1, true, std::nullopt).ok());
  }
}

// The answer is the largest whole-MiB block whose files all fit, as a
// search of every block down from the limit finds it.
TEST(MediumLimitTest, LargestBlockWithinIsTheLargestThatFitsWithItsRecoveryFiles) {
  const auto fits = [](std::uint64_t total, unsigned recovery, std::uint64_t block,
                       std::uint64_t limit) {
    SplitInfo plan;
    plan.ullTotalSize = std::max(total, block);
    plan.ullBlockSize = block;
    plan.ullBlockCount = BlockCountFor(plan.ullTotalSize, block);
    if (std::min(block, total) > limit) return false;
    if (recovery == 0) return true;
    std::uint64_t size = 0;
    if (!SplitRecovery::FileSizeFor(plan, recovery, &size).ok()) return false;
    // Past the shards: the index (head, trailer, a hash a part, the recovery
    // section) and the copy's 32-byte tail.
    const std::uint64_t parts = (plan.ullTotalSize + block - 1) / block;
    return size + 24 + 56 + 16 * parts + 16 + 16 * recovery + 32 <= limit;
  };
  const std::tuple<std::uint64_t, unsigned, std::uint64_t> cases[] = {
      {5 * kGiB, 0, 4 * kGiB - 1},      // FAT32
      {10 * kMiB, 0, 2 * kMiB - 1},     // one MiB short of two
      {10 * kMiB, 0, kMiB - 1},         // not even the smallest block
      {600 * kMiB, 1, 5 * kMiB - 1},    // one group
      {3000 * kMiB, 1, 20 * kMiB - 1},  // blocks that make more groups
      {6000 * kMiB, 1, 16 * kMiB - 1},
      {700 * kMiB, 200, 9 * kMiB},
      // Limits the shards alone fill to the byte: the index's copies do not fit.
      {600 * kMiB, 1, 5 * kMiB},     // one group
      {6000 * kMiB, 1, 24 * kMiB},   // two groups of 12 MiB
      {700 * kMiB, 200, 13 * kMiB},  // 13 groups of 1 MiB: no block at all
  };
  for (const auto& [total, recovery, limit] : cases) {
    if (recovery != 0 && !RecoveryAvailable()) continue;
    std::uint64_t want = 0;
    for (std::uint64_t b = limit / kMiB * kMiB; b >= kMiB; b -= kMiB) {
      if (fits(total, recovery, b, limit)) {
        want = b;
        break;
      }
    }
    EXPECT_EQ(LargestBlockWithin(total, recovery, limit), want)
        << total << " bytes, " << recovery << " recovery files, limit " << limit;
  }
  EXPECT_EQ(LargestBlockWithin(5 * kGiB, 0, 4 * kGiB - 1), 4095 * kMiB);
}

// Each recovery file holds the index's copy and its tail past its shards:
// the file-size check counts them, in figures.
TEST(MediumLimitTest, ARecoveryFileIsMeasuredWithItsIndexCopy) {
  if (!RecoveryAvailable()) GTEST_SKIP() << "built without the recovery coder";
  struct Case {
    std::uint64_t total, block;
    unsigned recovery;
    std::uint64_t limit;
    std::uint64_t file;  // each recovery file on disk
  };
  // 600 MiB at 5 MiB: 120 parts, one group; the index 24 + 56 + 16 x 120 + 16 + 16 N.
  const Case cases[] = {
      {600 * kMiB, 5 * kMiB, 1, 5 * kMiB, 5 * kMiB + 2032 + 32},
      {600 * kMiB, 5 * kMiB, 1, 5 * kMiB + 2064, 5 * kMiB + 2032 + 32},
      {600 * kMiB, 5 * kMiB, 3, 5 * kMiB + 2095, 5 * kMiB + 2064 + 32},
      // 6000 MiB at 12 MiB: 500 parts, two groups of 255 less one.
      {6000 * kMiB, 12 * kMiB, 1, 24 * kMiB + 8144, 24 * kMiB + 8112 + 32},
      // 5 GiB at 4095 MiB on FAT32: two parts, one group.
      {5 * kGiB, 4095 * kMiB, 1, 4 * kGiB - 1, 4095 * kMiB + 144 + 32},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " at " + std::to_string(c.block) + ", " +
                 std::to_string(c.recovery) + " recovery, limit " + std::to_string(c.limit));
    SplitInfo plan;
    plan.ullTotalSize = c.total;
    plan.ullBlockSize = c.block;
    plan.ullBlockCount = BlockCountFor(c.total, c.block);
    std::uint64_t file = 0;
    ASSERT_TRUE(RecoveryFileBytes(plan, c.recovery, &file));
    EXPECT_EQ(file, c.file);
    FaultyFileServices fs;
    platform::VolumeFacts facts;
    facts.max_file_size = c.limit;
    fs.volume_facts = facts;
    const Status s = CheckSetFits(fs, dir.path(), plan, c.recovery, true, std::nullopt);
    EXPECT_EQ(s.ok(), c.file <= c.limit);
    // The largest block said to fit makes recovery files within the limit.
    const std::uint64_t largest = LargestBlockWithin(c.total, c.recovery, c.limit);
    ASSERT_GE(largest, kMiB);
    if (!s.ok()) {
      ASSERT_TRUE(s.shortfall().has_value());
      EXPECT_EQ(s.shortfall()->largest_block, largest);
      EXPECT_LT(largest, c.block);
    }
    SplitInfo chosen = plan;
    chosen.ullBlockSize = largest;
    chosen.ullBlockCount = BlockCountFor(c.total, largest);
    ASSERT_TRUE(RecoveryFileBytes(chosen, c.recovery, &file));
    EXPECT_LE(file, c.limit);
    EXPECT_TRUE(CheckSetFits(fs, dir.path(), chosen, c.recovery, true, std::nullopt).ok());
  }
}

// The room a set with recovery files needs is what the split then writes.
TEST(MediumRoomTest, TheRoomNeededIsTheBytesTheSetTakesWithItsRecoveryFiles) {
  if (!RecoveryAvailable()) GTEST_SKIP() << "built without the recovery coder";
  TempDir dir;
  const auto src = dir / "src.bin";
  WritePatternFile(src, 3 * kMiB + 5);
  const SplitInfo plan = PlanFor(src, kMiB);
  // Four parts, one group: the index 24 + 56 + 64 + 16 + 32 = 192 bytes,
  // each recovery file a block, the index's copy and its tail.
  EXPECT_EQ(SetBytes(plan, 2), 3 * kMiB + 5 + 192 + 2 * (kMiB + 192 + 32));
  SplitOptions options;
  options.recovery = 2;
  for (const std::uint64_t short_by : {std::uint64_t{1}, std::uint64_t{0}}) {
    FaultyFileServices fs;
    platform::VolumeFacts facts;
    facts.free_bytes = SetBytes(plan, 2) - short_by;
    fs.volume_facts = facts;
    RecordingOwner owner;
    ASSERT_EQ(SplitFile(owner, plan, nullptr, fs, {}, options), short_by == 0 ? 1 : 0);
    if (short_by != 0) {
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), platform::ErrorDiskFull());
      EXPECT_TRUE(SetFiles(dir.path()).empty());
    }
  }
  std::uint64_t written = 0;
  for (const std::string& name : SetFiles(dir.path()))
    written += std::filesystem::file_size(dir / name);
  EXPECT_EQ(written, SetBytes(plan, 2));
  std::uint64_t each = 0;
  ASSERT_TRUE(RecoveryFileBytes(plan, 2, &each));
  EXPECT_EQ(std::filesystem::file_size(RecoveryPathFor(src, 1)), each);
}

TEST(MediumRoomTest, SplitAndRevertNeedingMoreThanIsFreeAreRefusedWithBothFigures) {
  TempDir dir;
  const auto src = dir / "src.bin";
  WritePatternFile(src, 3 * kMiB + 5);
  const SplitInfo plan = PlanFor(src, kMiB);
  const std::uint64_t need = SetBytes(plan, 0);
  FaultyFileServices fs;
  platform::VolumeFacts facts;
  facts.free_bytes = need / 2;
  fs.volume_facts = facts;
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, plan, nullptr, fs), 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), platform::ErrorDiskFull());
  const std::optional<VolumeShortfall>& room = owner.failures[0].shortfall();
  ASSERT_TRUE(room.has_value());
  EXPECT_EQ(room->limit, VolumeShortfall::Limit::kRoom);
  EXPECT_EQ(room->need, need);
  EXPECT_EQ(room->free, need / 2);
  EXPECT_EQ(FailureAccount(owner.failures[0]),
            "needs 3.0 MiB, 1.5 MiB free on '" + dir.path().string() + "'");
  EXPECT_TRUE(SetFiles(dir.path()).empty());

  // Exactly the room it needs: the split goes through.
  fs.volume_facts->free_bytes = need;
  RecordingOwner ok;
  ASSERT_EQ(SplitFile(ok, plan, nullptr, fs), 1);

  // A revert needs the file's size beside the old file.
  SplitInfo index;
  IndexChecksums index_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(src), &index, &index_sums, karve::platform::SystemFileServices())
          .ok());
  fs.volume_facts->free_bytes = plan.ullTotalSize - 1;
  RecordingOwner revert;
  EXPECT_EQ(RevertFile(revert, index, index_sums, nullptr, fs, dir / "out.bin"), 0);
  ASSERT_EQ(revert.failures.size(), 1u);
  EXPECT_EQ(revert.failures[0].code(), platform::ErrorDiskFull());
  EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));

  // A file system that shares blocks with the parts may take no room.
  ASSERT_TRUE(platform::SystemFileServices().GetVolumeFacts(dir.path(), &facts));
  facts.free_bytes = 0;
  facts.may_share_blocks = true;
  fs.volume_facts = facts;
  RecordingOwner shared;
  EXPECT_EQ(RevertFile(shared, index, index_sums, nullptr, fs, dir / "out.bin"), 1);
  EXPECT_TRUE(fs.AllReleased());
}

// A volume the system cannot tell about refuses nothing: the split goes on
// as before and a full disk still fails it cleanly.
TEST(MediumRoomTest, AVolumeThatCannotBeAskedRefusesNothing) {
  TempDir dir;
  const auto src = dir / "src.bin";
  WritePatternFile(src, 2 * kMiB);
  FaultyFileServices fs;
  fs.FailNth(Call::kGetVolumeFacts, 1, platform::ErrorIo());
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(src, kMiB), nullptr, fs), 1);
  EXPECT_TRUE(fs.failure_fired());
}

struct ReadBackCase {
  bool removable;
  MediumCheck check;
  bool reads_back;
};

TEST(MediumReadBackTest, RemovableMediaAreReadBackByDefaultAndTheChoiceOverridesIt) {
  const ReadBackCase cases[] = {
      {true, MediumCheck::kAuto, true},
      {false, MediumCheck::kAuto, false},
      {true, MediumCheck::kOff, false},
      {false, MediumCheck::kOn, true},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "removable " << c.removable << ", check " << static_cast<int>(c.check));
    TempDir dir;
    const auto src = dir / "src.bin";
    WritePatternFile(src, 3 * kMiB + 7);
    FaultyFileServices fs;
    platform::VolumeFacts facts;
    facts.removable = c.removable;
    fs.volume_facts = facts;
    std::uint64_t read = 0;
    fs.medium_reads = [&](const std::filesystem::path&, std::uint64_t, std::byte*,
                          std::size_t done) { read += done; };
    RecordingOwner owner;
    SplitOptions options{.around_cache_from = 0};
    options.check_medium = c.check;
    ASSERT_EQ(SplitFile(owner, PlanFor(src, kMiB), nullptr, fs, {}, options), 1);
    EXPECT_EQ(owner.messages, Messages{c.reads_back ? kKarveOkReadBackMessage : kKarveOkMessage});
    // Every part and the index, each read whole.
    const std::uint64_t set = 3 * kMiB + 7 + IndexFileSizeFor(4);
    EXPECT_EQ(read, c.reads_back ? set : 0);
    EXPECT_TRUE(fs.AllReleased());
  }
}

// Flash that holds less than it claims gives the cache's bytes back until
// they are dropped; then the device's own. Each file of the set is caught,
// and only once every file was written under its final name.
TEST(MediumReadBackTest, AMediumThatGivesBackOtherBytesFailsTheSplitNamingTheFile) {
  std::vector<std::string> victims = {"src.bin.PART_2", "src.bin.PART_4", "src.bin.INDEX"};
  if (RecoveryAvailable()) victims.push_back("src.bin.RECOVERY_1");
  for (const std::string& victim : victims) {
    SCOPED_TRACE(victim);
    TempDir dir;
    const auto src = dir / "src.bin";
    WritePatternFile(src, 3 * kMiB + 7);
    FaultyFileServices fs;
    bool all_named = true;
    fs.medium_reads = [&](const std::filesystem::path& path, std::uint64_t, std::byte* data,
                          std::size_t done) {
      for (const char* name : {"src.bin.PART_1", "src.bin.PART_4", "src.bin.INDEX"})
        all_named = all_named && std::filesystem::exists(dir / name);
      if (path.filename() == victim && done > 0) data[done / 2] ^= std::byte{1};
    };
    RecordingOwner owner;
    SplitOptions options{.around_cache_from = 0};
    options.check_medium = MediumCheck::kOn;
    options.recovery = RecoveryAvailable() ? 1 : 0;
    EXPECT_EQ(SplitFile(owner, PlanFor(src, kMiB), nullptr, fs, {}, options), 0);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), platform::ErrorChecksum());
    EXPECT_EQ(owner.failures[0].path(), dir / victim);
    EXPECT_TRUE(all_named);
    // The old set is gone by then: the new one stays for the user to judge.
    EXPECT_TRUE(std::filesystem::exists(dir / "src.bin.INDEX"));
    EXPECT_TRUE(fs.AllReleased());
  }
}

TEST(MediumReadBackTest, EachNewCallThatFailsFailsTheSplitWithItsCode) {
  for (const Call call : {Call::kOpenFromMedium, Call::kReadFromMedium}) {
    for (const int n : {1, 6}) {
      SCOPED_TRACE(::testing::Message() << CallName(call) << " #" << n);
      TempDir dir;
      const auto src = dir / "src.bin";
      WritePatternFile(src, 3 * kMiB + 7);
      FaultyFileServices fs;
      fs.FailNth(call, n, platform::ErrorIo());
      RecordingOwner owner;
      SplitOptions options{.around_cache_from = 0};
      options.check_medium = MediumCheck::kOn;
      EXPECT_EQ(SplitFile(owner, PlanFor(src, kMiB), nullptr, fs, {}, options), 0);
      EXPECT_TRUE(fs.failure_fired());
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), platform::ErrorIo());
      EXPECT_EQ(owner.messages, Messages{Code(platform::ErrorIo())});
      EXPECT_TRUE(fs.AllReleased());
    }
  }
}

// Parts carried on several sticks: each looked for beside the index, then in
// each further folder in turn, and checked there as beside the index.
TEST(PartsFromTest, RevertAndCheckGatherPartsFromFurtherFolders) {
  TempDir dir;
  const auto src = dir / "src.bin";
  WritePatternFile(src, 4 * kMiB + 3);
  RecordingOwner split;
  ASSERT_EQ(SplitFile(split, PlanFor(src, kMiB)), 1);
  const auto a = dir / "a";
  const auto b = dir / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::filesystem::rename(dir / "src.bin.PART_1", a / "src.bin.PART_1");
  std::filesystem::rename(dir / "src.bin.PART_3", b / "src.bin.PART_3");
  // A part in both places is taken from beside the index, where the first
  // folder's damaged copy is never read.
  std::filesystem::copy_file(dir / "src.bin.PART_2", a / "src.bin.PART_2");
  std::vector<char> damaged = ReadFile(a / "src.bin.PART_2");
  damaged[0] ^= 1;
  WriteFile(a / "src.bin.PART_2", damaged);

  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(src), &info, &sums, karve::platform::SystemFileServices()).ok());
  PartCheck check;
  ASSERT_TRUE(
      CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(check.problems.size(), 2u);
  EXPECT_EQ(check.problems[0].path, dir / "src.bin.PART_1");  // said where it belongs

  sums.part_folders = {a, b};
  ASSERT_TRUE(
      CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
  EXPECT_TRUE(check.ok());
  EXPECT_TRUE(check.checksums_compared);
  RecordingOwner revert;
  EXPECT_EQ(
      RevertFile(revert, info, sums, nullptr, platform::SystemFileServices(), dir / "out.bin"), 1);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "out.bin"), ReadFile(src)));

  // The output may be no part, wherever the part was found.
  RecordingOwner onto_part;
  EXPECT_EQ(RevertFile(onto_part, info, sums, nullptr, platform::SystemFileServices(),
                       b / "src.bin.PART_3"),
            0);
  ASSERT_EQ(onto_part.failures.size(), 1u);
  EXPECT_EQ(onto_part.failures[0].code(), platform::ErrorSameFile());

  // A part found nowhere is missing beside the index.
  std::filesystem::remove(b / "src.bin.PART_3");
  ASSERT_TRUE(
      CheckParts(info, sums, false, &check, nullptr, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].path, dir / "src.bin.PART_3");
  EXPECT_EQ(check.problems[0].state, PartState::kMissing);
}

}  // namespace
}  // namespace karve
