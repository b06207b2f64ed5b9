// Sets with recovery files on the disk: split writes them, verify finds what
// a set lost and whether it can be made up for, repair rebuilds in place,
// and revert rebuilds the file with the set left as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

enum class Harm { kDelete, kCorrupt, kTruncate };

// One file of a set harmed: a part (from 1; 0 the last) or a recovery file.
struct Loss {
  bool recovery;
  unsigned number;
  Harm harm;
};

class RebuiltOwner : public testing::RecordingOwner {
 public:
  void NoteRebuilt(const std::vector<std::int32_t>& parts) override { rebuilt = parts; }
  std::vector<std::int32_t> rebuilt;
};

std::filesystem::path PathOf(const SplitInfo& info, const Loss& loss) {
  if (loss.recovery) return RecoveryPathFor(info.strFilePath, loss.number);
  const auto n = loss.number == 0 ? PartsWithData(info) : loss.number;
  return PartPathFor(info.strFilePath, static_cast<std::int32_t>(n));
}

void Apply(const SplitInfo& info, const Loss& loss) {
  const auto path = PathOf(info, loss);
  const auto size = std::filesystem::file_size(path);
  switch (loss.harm) {
    case Harm::kDelete:
      std::filesystem::remove(path);
      break;
    case Harm::kTruncate:
      std::filesystem::resize_file(path, size / 2);
      break;
    case Harm::kCorrupt: {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(size / 3));
      const char c = static_cast<char>(f.get());
      f.seekp(static_cast<std::streamoff>(size / 3));
      f.put(static_cast<char>(c ^ 0x5a));
      break;
    }
  }
}

// A file's size and hash, read a piece at a time: sets of hundreds of MiB
// are compared without holding them.
std::pair<std::uint64_t, Hash128> Fingerprint(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  Hasher hasher;
  std::uint64_t size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    hasher.Update(reinterpret_cast<const std::byte*>(buffer.data()), got);
    size += got;
  }
  return {size, hasher.Digest()};
}

// Every file of the folder with its bytes: what "nothing changed" compares.
std::vector<std::pair<std::string, std::pair<std::uint64_t, Hash128>>> Snapshot(
    const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, std::pair<std::uint64_t, Hash128>>> all;
  for (const auto& name : NamesIn(dir)) all.emplace_back(name, Fingerprint(dir / name));
  return all;
}

// The plan of the set split, its checksums in *sums.
SplitInfo SplitWithRecovery(const std::filesystem::path& file, unsigned recovery,
                            IndexChecksums* sums = nullptr) {
  testing::RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{false, recovery}),
            1);
  SplitInfo info;
  IndexChecksums unused;
  EXPECT_TRUE(ReadIndexFile(IndexPathFor(file), &info, sums != nullptr ? sums : &unused,
                            karve::platform::SystemFileServices())
                  .ok());
  return info;
}

struct Found {
  PartCheck parts;
  RecoveryCheck recovery;
  SetDamage damage;
};

Found Verify(const SplitInfo& info, const IndexChecksums& sums) {
  Found f;
  EXPECT_TRUE(
      CheckParts(info, sums, true, &f.parts, nullptr, karve::platform::SystemFileServices()).ok());
  EXPECT_TRUE(CheckRecoveryFiles(info, sums, true, &f.recovery, nullptr,
                                 karve::platform::SystemFileServices())
                  .ok());
  f.damage = AssessDamage(sums, f.parts, f.recovery);
  return f;
}

std::vector<std::int32_t> LostParts(const SplitInfo& info, const std::vector<Loss>& losses) {
  std::vector<std::int32_t> parts;
  for (const Loss& l : losses) {
    if (!l.recovery)
      parts.push_back(static_cast<std::int32_t>(l.number == 0 ? PartsWithData(info) : l.number));
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Revert, verify and repair of a set harmed by `losses`: with at most N per
// group all three rebuild exactly; past that, nothing is changed.
void CheckLosses(const std::filesystem::path& dir, const SplitInfo& info,
                 const IndexChecksums& sums, const std::pair<std::uint64_t, Hash128>& source,
                 const std::vector<Loss>& losses, bool repairable) {
  for (const Loss& l : losses) Apply(info, l);
  const auto harmed = Snapshot(dir);

  const Found found = Verify(info, sums);
  EXPECT_EQ(found.damage.damaged, losses.size());
  EXPECT_EQ(found.damage.repairable, repairable);

  const auto out = dir.parent_path() / "out";
  RebuiltOwner owner;
  ASSERT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), out,
                       RevertOptions{false}),
            repairable ? 1 : 0);
  EXPECT_EQ(Snapshot(dir), harmed) << "a revert leaves the set as it is";
  if (repairable) {
    EXPECT_TRUE(Fingerprint(out) == source) << "the file rebuilt exactly";
    EXPECT_EQ(owner.rebuilt, LostParts(info, losses));
    EXPECT_EQ(owner.messages, Messages{kRevertOkMessage});
    std::filesystem::remove(out);
  } else {
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(NoTemporaryFiles(out.parent_path()));
  }

  std::vector<std::filesystem::path> rebuilt;
  const Status repaired =
      RepairSet(info, sums, found.parts, found.recovery, nullptr, platform::SystemFileServices(),
                RepairSetOptions{false}, &rebuilt);
  EXPECT_EQ(repaired.ok(), repairable) << repaired.what();
  if (repairable) {
    EXPECT_EQ(rebuilt.size(), losses.size());
    const Found after = Verify(info, sums);
    EXPECT_FALSE(after.damage.any());
  } else {
    EXPECT_EQ(repaired.what(), NotRepairableText(found.damage));
    EXPECT_EQ(Snapshot(dir), harmed) << "a set beyond repair is not touched";
  }
  EXPECT_TRUE(NoTemporaryFiles(dir));
}

TEST(RecoverySetTest, AnyNFilesMayBeLostAndNPlusOneMayNot) {
  // Six parts, the last short; N in {1, 2, 4}; deleted, corrupt and cut files.
  const struct {
    unsigned n;
    std::vector<Loss> losses;
    bool repairable;
  } cases[] = {
      {1, {{false, 2, Harm::kDelete}}, true},
      {1, {{false, 0, Harm::kTruncate}}, true},  // the last, short part
      {1, {{true, 1, Harm::kCorrupt}}, true},
      {1, {{false, 3, Harm::kCorrupt}, {true, 1, Harm::kDelete}}, false},
      {2, {{false, 1, Harm::kDelete}, {false, 0, Harm::kDelete}}, true},
      {2, {{false, 4, Harm::kCorrupt}, {true, 2, Harm::kTruncate}}, true},
      {2, {{true, 1, Harm::kDelete}, {true, 2, Harm::kCorrupt}}, true},
      {2, {{false, 1, Harm::kDelete}, {false, 2, Harm::kCorrupt}, {true, 1, Harm::kDelete}}, false},
      {4,
       {{false, 1, Harm::kDelete},
        {false, 3, Harm::kCorrupt},
        {false, 0, Harm::kTruncate},
        {true, 4, Harm::kDelete}},
       true},
      {4,
       {{false, 1, Harm::kDelete},
        {false, 2, Harm::kDelete},
        {false, 3, Harm::kDelete},
        {false, 4, Harm::kDelete},
        {false, 5, Harm::kDelete}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.n) + ", losses " + std::to_string(c.losses.size()));
    TempDir dir;
    std::filesystem::create_directory(dir / "set");
    const auto file = dir / "set" / "f.bin";
    testing::WritePatternFile(file, 5 * kMiB + 12345);
    const auto source = Fingerprint(file);
    IndexChecksums sums;
    const SplitInfo info = SplitWithRecovery(file, c.n, &sums);
    ASSERT_EQ(sums.recovery.count, c.n);
    // The shards, then the index's copy and its tail.
    EXPECT_EQ(sums.recovery.file_size, kMiB);
    EXPECT_EQ(std::filesystem::file_size(RecoveryPathFor(file, c.n)),
              kMiB + std::filesystem::file_size(IndexPathFor(file)) + kIndexCopyTailSize);
    EXPECT_FALSE(Verify(info, sums).damage.any());
    std::filesystem::remove(file);
    CheckLosses(dir / "set", info, sums, source, c.losses, c.repairable);
  }
}

TEST(RecoverySetTest, RandomLossesOfUpToNFilesAlwaysRebuildExactly) {
  // Property: whatever N files of parts and recovery files go, and however,
  // revert gives the file back byte for byte.
  TempDir dir;
  const auto file = dir / "f";
  testing::WritePatternFile(file, 6 * kMiB + 777);
  const auto source = ReadFile(file);
  constexpr unsigned kN = 3;
  IndexChecksums sums;
  const SplitInfo info = SplitWithRecovery(file, kN, &sums);
  const unsigned parts = static_cast<unsigned>(PartsWithData(info));
  std::vector<std::pair<std::filesystem::path, std::vector<char>>> good;
  for (unsigned i = 1; i <= parts; ++i)
    good.emplace_back(PartPathFor(file, static_cast<std::int32_t>(i)), std::vector<char>());
  for (unsigned j = 1; j <= kN; ++j)
    good.emplace_back(RecoveryPathFor(file, j), std::vector<char>());
  for (auto& [path, bytes] : good) bytes = ReadFile(path);

  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<unsigned> files(parts + kN);
    for (unsigned i = 0; i < files.size(); ++i) files[i] = i;
    std::shuffle(files.begin(), files.end(), random);
    const unsigned lose = 1 + random() % kN;
    std::vector<Loss> losses;
    for (unsigned k = 0; k < lose; ++k) {
      const unsigned f = files[k];
      const Harm harm = static_cast<Harm>(random() % 3);
      losses.push_back(f < parts ? Loss{false, f + 1, harm} : Loss{true, f - parts + 1, harm});
      Apply(info, losses.back());
    }
    const auto out = dir / "out";
    RebuiltOwner owner;
    ASSERT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), out,
                         RevertOptions{false}),
              1);
    ASSERT_TRUE(SameBytes(ReadFile(out), source));
    EXPECT_EQ(owner.rebuilt, LostParts(info, losses));
    for (const auto& [path, bytes] : good) WriteFile(path, bytes);
  }
}

TEST(RecoverySetTest, SeveralGroupsEachTakeTheirOwnNLosses) {
  // 256 parts with N = 2: groups of 254 and 2 parts. Each group may lose two
  // shards, so four files may go when they fall two to a group; three in one
  // group may not. Blocks mostly sparse: only their first KiB carries data.
  TempDir dir;
  std::filesystem::create_directory(dir / "set");
  const auto file = dir / "set" / "big";
  const std::uint64_t size = 255 * kMiB + 4096;
  testing::MakeSparseFile(file, size);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uint64_t at = 0; at < size; at += kMiB) {
      const auto bytes = PatternBytes(at, 1024);
      f.seekp(static_cast<std::streamoff>(at));
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
  const auto source = Fingerprint(file);
  IndexChecksums sums;
  const SplitInfo info = SplitWithRecovery(file, 2, &sums);
  ASSERT_EQ(PartsWithData(info), 256u);
  EXPECT_EQ(sums.recovery.group_capacity, 254u);
  EXPECT_EQ(sums.recovery.file_size, 2 * kMiB);
  std::filesystem::remove(file);

  // Two to a group: repairable although four files are gone.
  CheckLosses(dir / "set", info, sums, source,
              {{false, 1, Harm::kDelete},
               {false, 254, Harm::kCorrupt},
               {false, 255, Harm::kDelete},
               {false, 0, Harm::kTruncate}},
              true);
  // One recovery file and one part per group.
  CheckLosses(dir / "set", info, sums, source,
              {{true, 1, Harm::kDelete}, {false, 3, Harm::kCorrupt}, {false, 256, Harm::kDelete}},
              true);
  // Every loss known before the revert reads a byte, two to a group: the
  // last group loses both its parts, the first one recovery file as well.
  CheckLosses(dir / "set", info, sums, source,
              {{false, 2, Harm::kDelete},
               {false, 200, Harm::kTruncate},
               {false, 255, Harm::kDelete},
               {false, 0, Harm::kDelete}},
              true);
  CheckLosses(dir / "set", info, sums, source,
              {{true, 2, Harm::kDelete}, {false, 254, Harm::kTruncate}, {false, 0, Harm::kDelete}},
              true);
  // Three in the first group.
  CheckLosses(dir / "set", info, sums, source,
              {{false, 10, Harm::kDelete}, {false, 20, Harm::kDelete}, {true, 2, Harm::kCorrupt}},
              false);
  const Found found = Verify(info, sums);
  EXPECT_EQ(NotRepairableText(found.damage),
            "3 damaged in one group, 1 more recovery file would be needed: not repairable");
}

TEST(RecoverySetTest, ARevertCopiesGoodPartsEitherWayAndMakesUpForOneItCannotRead) {
  // The parts that are there go into the output by the windowed copy: in
  // the kernel or, where it refuses, through views. A part that cannot be
  // read on the way sends the revert to the rebuild that reads the set
  // again: a part read then is copied, one that still cannot be read is
  // lost as a deleted one is, and rebuilt too.
  TempDir dir;
  std::filesystem::create_directory(dir / "set");
  const auto file = dir / "set" / "f";
  testing::WritePatternFile(file, 5 * kMiB + 7);
  const auto source = Fingerprint(file);
  IndexChecksums sums;
  const SplitInfo info = SplitWithRecovery(file, 2, &sums);
  std::filesystem::remove(PartPathFor(file, 2));
  const struct {
    bool refuse_kernel;
    std::optional<Call> fail;  // its first calls, the copies of part 1
    int times;
    std::vector<std::int32_t> rebuilt;
  } cases[] = {{false, std::nullopt, 0, {2}},         {true, std::nullopt, 0, {2}},
               {false, Call::kKernelCopy, 1, {2}},    {true, Call::kCopy, 1, {2}},
               {false, Call::kKernelCopy, 2, {1, 2}}, {true, Call::kCopy, 2, {1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.refuse_kernel ? "views" : "kernel") +
                 (c.fail ? std::string(", failing ") + CallName(*c.fail) + " " +
                               std::to_string(c.times) + "x"
                         : ""));
    FaultyFileServices fs;
    fs.TakePath(c.refuse_kernel ? CopyPath::kViews : CopyPath::kKernel);
    if (c.fail) fs.FailNth(*c.fail, 1, platform::ErrorIo(), c.times);
    const auto out = dir / "out";
    RebuiltOwner owner;
    ASSERT_EQ(RevertFile(owner, info, sums, nullptr, fs, out, RevertOptions{false}), 1);
    EXPECT_TRUE(Fingerprint(out) == source) << "the file rebuilt exactly";
    EXPECT_EQ(owner.rebuilt, c.rebuilt);
    std::filesystem::remove(out);
  }
}

#ifndef _WIN32
// A rebuilt part is one of its siblings: it takes the permission bits the
// parts that survived have now, whatever the index's; a lost recovery file
// keeps the index's.
TEST(RecoverySetTest, ARepairedPartTakesTheBitsOfThePartsThatSurvived) {
  namespace fs = std::filesystem;
  for (const unsigned lost : {1u, 3u}) {
    SCOPED_TRACE("part " + std::to_string(lost) + " lost");
    TempDir dir;
    const auto file = dir / "f";
    testing::WritePatternFile(file, 4 * kMiB + 7);
    IndexChecksums sums;
    const SplitInfo info = SplitWithRecovery(file, 2, &sums);
    fs::permissions(IndexPathFor(file), fs::perms(0600));
    for (std::int32_t n = 1; n <= 5; ++n) fs::permissions(PartPathFor(file, n), fs::perms(0640));
    fs::remove(PartPathFor(file, static_cast<std::int32_t>(lost)));
    fs::remove(RecoveryPathFor(file, 2));
    const Found found = Verify(info, sums);
    std::vector<std::filesystem::path> rebuilt;
    ASSERT_TRUE(RepairSet(info, sums, found.parts, found.recovery, nullptr,
                          platform::SystemFileServices(), RepairSetOptions{false}, &rebuilt)
                    .ok());
    EXPECT_EQ(fs::status(PartPathFor(file, static_cast<std::int32_t>(lost))).permissions(),
              fs::perms(0640));
    EXPECT_EQ(fs::status(RecoveryPathFor(file, 2)).permissions(), fs::perms(0600));
  }
}
#endif

TEST(RecoverySetTest, RecoveryFilesComeAndGoWithTheSet) {
  TempDir dir;
  const auto file = dir / "f";
  testing::WritePatternFile(file, 3 * kMiB + 5);
  // A stopped split leaves no recovery file, nor any temporary one.
  {
    testing::StopAt stop(2);
    testing::RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB), &stop, platform::SystemFileServices(), {},
                        SplitOptions{false, 2}),
              0);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"f"});
  }
  SplitWithRecovery(file, 3);
  EXPECT_TRUE(std::filesystem::exists(RecoveryPathFor(file, 3)));
  // Fewer recovery files, then none: the old set's extra ones go with it,
  // and an index without them is of the first version.
  SplitWithRecovery(file, 1);
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"f", "f.INDEX", "f.PART_1", "f.PART_2", "f.PART_3",
                                      "f.PART_4", "f.RECOVERY_1"}));
  SplitWithRecovery(file, 0);
  EXPECT_EQ(NamesIn(dir.path()), (std::vector<std::string>{"f", "f.INDEX", "f.PART_1", "f.PART_2",
                                                           "f.PART_3", "f.PART_4"}));
  EXPECT_EQ(ReadFile(dir / "f.INDEX")[32], 1);
  EXPECT_EQ(std::filesystem::file_size(dir / "f.INDEX"), IndexFileSizeFor(4));
}

// A split cut short past its commit point leaves parts and recovery files
// under their temporary names: the set they make is read, checked and
// rebuilt from them with no file renamed or removed, and a repair finishes
// the commit before it writes, so that it rebuilds the files under their
// final names.
TEST(RecoverySetTest, ASetWhoseCommitWasCutShortIsReadWholeAndRepairedOnceFinished) {
  TempDir dir;
  const auto file = dir / "f";
  testing::WritePatternFile(file, 3 * kMiB + 5);
  const auto source = Fingerprint(file);
  {
    FaultyFileServices fs;
    fs.FailNth(Call::kRename, 3, ENOSPC);  // the record, then PART_1; PART_2 fails
    testing::RecordingOwner owner;
    ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs, {}, SplitOptions{false, 2}), 0);
  }
  ASSERT_TRUE(std::filesystem::exists(TemporaryPathFor(RecoveryPathFor(file, 2))));
  std::filesystem::remove(file);
  // Two losses for two recovery files: one part under its name, one under
  // its temporary name.
  std::filesystem::remove(PartPathFor(file, 1));
  std::filesystem::resize_file(TemporaryPathFor(PartPathFor(file, 3)), kMiB / 2);
  const auto harmed = Snapshot(dir.path());

  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  EXPECT_TRUE(sums.committing);
  const Found found = Verify(info, sums);
  EXPECT_EQ(found.damage.damaged, 2u);
  EXPECT_TRUE(found.damage.repairable);
  EXPECT_TRUE(found.recovery.ok()) << "the recovery files under their temporary names";
  TempDir elsewhere;
  const auto out = elsewhere / "out";
  RebuiltOwner owner;
  ASSERT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), out,
                       RevertOptions{false}),
            1);
  EXPECT_TRUE(Fingerprint(out) == source);
  EXPECT_EQ(owner.rebuilt, (std::vector<std::int32_t>{1, 3}));
  std::filesystem::remove(out);
  EXPECT_EQ(Snapshot(dir.path()), harmed) << "a command that only reads changed the set";

  // Findings of the set as it stood name files the commit then renames: the
  // repair finishes it and asks for a new check, and the check after it
  // finds what it repairs.
  std::vector<std::filesystem::path> rebuilt;
  const Status stale = RepairSet(info, sums, found.parts, found.recovery, nullptr,
                                 platform::SystemFileServices(), RepairSetOptions{false}, &rebuilt);
  EXPECT_EQ(stale.kind(), StatusKind::kChanged);
  EXPECT_TRUE(rebuilt.empty());
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  SplitInfo finished;
  IndexChecksums finished_sums;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &finished, &finished_sums,
                            karve::platform::SystemFileServices())
                  .ok());
  EXPECT_FALSE(finished_sums.committing);
  const Found again = Verify(finished, finished_sums);
  EXPECT_EQ(again.damage.damaged, 2u);
  ASSERT_TRUE(RepairSet(finished, finished_sums, again.parts, again.recovery, nullptr,
                        platform::SystemFileServices(), RepairSetOptions{false}, &rebuilt)
                  .ok());
  EXPECT_EQ(rebuilt.size(), 2u);
  EXPECT_FALSE(Verify(finished, finished_sums).damage.any());
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"f.INDEX", "f.PART_1", "f.PART_2", "f.PART_3", "f.PART_4",
                                      "f.RECOVERY_1", "f.RECOVERY_2"}));
}

TEST(RecoverySetTest, BlocksPastTheCodersBudgetAreCodedInPlace) {
  // 16 MiB blocks with N = 4 need more than the coder holds in memory.
  TempDir dir;
  std::filesystem::create_directory(dir / "set");
  const auto file = dir / "set" / "f";
  testing::WritePatternFile(file, 56 * kMiB + 3);
  const auto source = Fingerprint(file);
  testing::RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, 16 * kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{false, 4}),
            1);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  std::filesystem::remove(file);
  CheckLosses(dir / "set", info, sums, source,
              {{false, 1, Harm::kDelete},
               {false, 3, Harm::kCorrupt},
               {true, 2, Harm::kDelete},
               {true, 4, Harm::kTruncate}},
              true);
  // Three parts lost before the revert starts: more than the coder holds
  // whole, so the group goes through it stripe by stripe, the part that is
  // there copied on the way; and once more with that part damaged as well.
  CheckLosses(dir / "set", info, sums, source,
              {{false, 1, Harm::kDelete}, {false, 2, Harm::kDelete}, {false, 0, Harm::kTruncate}},
              true);
  CheckLosses(dir / "set", info, sums, source,
              {{false, 1, Harm::kDelete},
               {false, 2, Harm::kDelete},
               {false, 3, Harm::kCorrupt},
               {false, 0, Harm::kTruncate}},
              true);
}

// A durable split leaves the cache without its recovery files: written
// around it where the coder holds their shards and their blocks suit the
// disk's unit, else written out and dropped once coded. Either way they hold
// the bytes a split through the cache writes, and their hashes in the index
// are of those bytes.
TEST(RecoverySetTest, ADurableSplitsRecoveryFilesLeaveTheCacheAndHoldWhatASplitThroughItWrites) {
  const struct {
    std::uint64_t size, block;
    unsigned n;
  } rows[] = {
      {5 * kMiB + 7, kMiB, 2},         // held, a short last part
      {300 * kMiB + 9, kMiB, 1},       // two groups, the second short
      {5 * kMiB + 7, kMiB + 4096, 2},  // blocks off the 64 KiB grid
      {56 * kMiB + 3, 16 * kMiB, 4},   // coded in place
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.size << " / " << r.block << " N " << r.n);
    TempDir dir;
    std::filesystem::create_directory(dir / "around");
    std::filesystem::create_directory(dir / "through");
    const auto file = dir / "f";
    testing::WritePatternFile(file, r.size);
    testing::RecordingOwner owner;
    ASSERT_EQ(
        SplitFile(owner, PlanFor(file, r.block), nullptr, platform::SystemFileServices(),
                  dir / "around" / "f", SplitOptions{.recovery = r.n, .around_cache_from = 0}),
        1);
    ASSERT_EQ(SplitFile(owner, PlanFor(file, r.block), nullptr, platform::SystemFileServices(),
                        dir / "through" / "f", SplitOptions{false, r.n}),
              1);
    for (unsigned j = 1; j <= r.n; ++j) {
      const auto around = RecoveryPathFor(dir / "around" / "f", j);
      // Where the cache can be asked, none of the file is there but its
      // last page, which cutting it to its end may read.
      if (const auto cached = CachedOf(around)) {
        EXPECT_LE(*cached, 64u * 1024);
      }
      EXPECT_TRUE(Fingerprint(around) == Fingerprint(RecoveryPathFor(dir / "through" / "f", j)));
    }
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(ReadIndexFile(IndexPathFor(dir / "around" / "f"), &info, &sums,
                              karve::platform::SystemFileServices())
                    .ok());
    const Found found = Verify(info, sums);
    EXPECT_TRUE(found.recovery.ok());
    EXPECT_TRUE(found.recovery.past_end.empty());
    // And they rebuild a lost part.
    std::filesystem::remove(PartPathFor(info.strFilePath, 1));
    RebuiltOwner rebuilt;
    ASSERT_EQ(RevertFile(rebuilt, info, sums, nullptr, platform::SystemFileServices(), dir / "out",
                         RevertOptions{false}),
              1);
    EXPECT_TRUE(Fingerprint(dir / "out") == Fingerprint(file));
  }
}

}  // namespace
}  // namespace karve

namespace karve {
namespace {

// What a repair does where it can do only part of its work: each rebuilt
// file that checks out takes its place, and the run says what stopped it.
TEST(RecoverySetTest, ARepairPlacesWhatChecksOutAndNamesWhatStopsIt) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file, const SplitInfo& info,
                       IndexChecksums& sums)>
        harm;
    int code;             // of the failure; 0: the repair succeeds
    const char* failing;  // the file it names
    bool part_2_rebuilt;  // and whether the lost part came back
  };
  const Case cases[] = {
      {"a recovery file's hash in the index that was never its own",
       [](const std::filesystem::path& file, const SplitInfo& info, IndexChecksums& sums) {
         std::filesystem::remove(PartPathFor(file, 2));
         sums.recovery.hashes[0].low ^= 1;
         testing::WriteIndex(info, sums);
       },
       platform::ErrorChecksum(), "f.RECOVERY_1", true},
      {"a folder where a rebuilt file belongs",
       [](const std::filesystem::path& file, const SplitInfo&, IndexChecksums&) {
         std::filesystem::remove(PartPathFor(file, 2));
         std::filesystem::remove(RecoveryPathFor(file, 1));
         std::filesystem::create_directory(RecoveryPathFor(file, 1));
       },
       platform::ErrorIsFolder(), "f.RECOVERY_1", false},
      {"bytes past the end of a part and of a recovery file",
       [](const std::filesystem::path& file, const SplitInfo&, IndexChecksums&) {
         std::ofstream(PartPathFor(file, 4), std::ios::binary | std::ios::app) << "tail";
         std::ofstream(RecoveryPathFor(file, 2), std::ios::binary | std::ios::app) << "x";
       },
       0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "f";
    testing::WritePatternFile(file, 3 * kMiB + 5);
    IndexChecksums sums;
    SplitInfo info = SplitWithRecovery(file, 2, &sums);
    std::filesystem::remove(file);
    c.harm(file, info, sums);
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    const Found found = Verify(info, sums);
    std::vector<std::filesystem::path> rebuilt;
    const Status s = RepairSet(info, sums, found.parts, found.recovery, nullptr,
                               platform::SystemFileServices(), RepairSetOptions{false}, &rebuilt);
    EXPECT_EQ(s.code(), c.code) << s.what();
    if (c.code != 0) {
      EXPECT_EQ(s.path().filename(), c.failing);
    }
    EXPECT_EQ(std::filesystem::exists(PartPathFor(file, 2)), c.part_2_rebuilt || c.code == 0);
    EXPECT_EQ(rebuilt.size(), c.part_2_rebuilt ? 1u : c.code == 0 ? 2u : 0u);
    if (c.code == 0) {
      const Found after = Verify(info, sums);
      EXPECT_FALSE(after.damage.any());
      EXPECT_TRUE(after.parts.past_end.empty());
      EXPECT_TRUE(after.recovery.past_end.empty());
    }
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

}  // namespace
}  // namespace karve

namespace karve {
namespace {

// An index that lists 20000 parts, all missing, with two recovery files: the
// revert sees that the first group lost more than they can make up for and
// stops there, instead of looking at every part it lists.
TEST(RecoverySetTest, ACraftedSetOfManyLostPartsEndsAfterOneGroup) {
  TempDir dir;
  SplitInfo info;
  IndexChecksums sums;
  info.strFilePath = dir / "f";
  info.ullBlockSize = kMiB;
  info.ullBlockCount = 20000;
  info.ullTotalSize = info.ullBlockCount * kMiB;
  sums.present = true;
  for (std::uint64_t k = 0; k < info.ullBlockCount; ++k) sums.parts.push_back({k, k});
  sums.recovery.count = 2;
  sums.recovery.group_capacity = kMaxShardsPerGroup - 2;
  ASSERT_TRUE(RecoveryFileSizeFor(info.ullBlockCount, kMiB, 2, &sums.recovery.file_size));
  sums.recovery.hashes = {{1, 1}, {2, 2}};
  testing::WriteIndex(info, sums);
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(info.strFilePath), &info, &sums,
                            karve::platform::SystemFileServices())
                  .ok());
  // One recovery file there, of the right size: one part per group may go.
  WriteFile(RecoveryPathFor(info.strFilePath, 1), {});
  std::filesystem::resize_file(RecoveryPathFor(info.strFilePath, 1), sums.recovery.file_size);

  FaultyFileServices fs;
  testing::RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, info, sums, nullptr, fs, dir / "out", RevertOptions{false}), 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_LT(fs.calls(Call::kOpenForRead), 600) << "a group's worth or two, not every part listed";
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

}  // namespace
}  // namespace karve

namespace karve {
namespace {

// Sets `value` as the copy's length in the tail of the recovery file at `path`.
void CraftCopyLength(const std::filesystem::path& path, std::uint64_t value) {
  const auto size = std::filesystem::file_size(path);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size - kIndexCopyTailSize + 8));
  for (int i = 0; i < 8; ++i) f.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

void FlipByteAt(const std::filesystem::path& path, std::uint64_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x21));
}

// True when the recovery file at `path` ends in a sound copy of `index`.
bool HoldsCopyOf(const std::filesystem::path& path, const std::vector<char>& index) {
  const auto bytes = ReadFile(path);
  return bytes.size() >= index.size() + kIndexCopyTailSize &&
         std::equal(index.begin(), index.end(),
                    bytes.end() - static_cast<std::ptrdiff_t>(kIndexCopyTailSize + index.size()));
}

TEST(RecoverySetTest, ALostOrDamagedIndexComesBackFromAnyRecoveryFileWithASoundCopy) {
  using Harm = std::function<void(const std::filesystem::path& file)>;
  const auto recovery = [](const std::filesystem::path& file, unsigned j) {
    return RecoveryPathFor(file, j);
  };
  const struct {
    const char* name;
    Harm harm;
    const char* from;  // the recovery file it comes back from; none: it does not
  } cases[] = {
      {"the index gone", [](const auto& file) { std::filesystem::remove(IndexPathFor(file)); },
       "f.RECOVERY_1"},
      {"a byte of the index changed, the first recovery file gone",
       [&](const auto& file) {
         FlipByteAt(IndexPathFor(file), 60);
         std::filesystem::remove(recovery(file, 1));
       },
       "f.RECOVERY_2"},
      {"the index cut short, the first copy damaged",
       [&](const auto& file) {
         std::filesystem::resize_file(IndexPathFor(file), 30);
         FlipByteAt(recovery(file, 1), kMiB + 40);
       },
       "f.RECOVERY_2"},
      {"crafted copy lengths: past any file, the whole file, none",
       [&](const auto& file) {
         std::filesystem::remove(IndexPathFor(file));
         CraftCopyLength(recovery(file, 1), ~std::uint64_t{0});
         CraftCopyLength(recovery(file, 2), std::filesystem::file_size(recovery(file, 2)));
         CraftCopyLength(recovery(file, 3), 0);
       },
       nullptr},
      {"recovery files of an older set, which kept no copy",
       [&](const auto& file) {
         std::filesystem::remove(IndexPathFor(file));
         for (unsigned j = 1; j <= 3; ++j) std::filesystem::resize_file(recovery(file, j), kMiB);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "f";
    testing::WritePatternFile(file, 3 * kMiB + 5);
    SplitWithRecovery(file, 3);
    std::filesystem::remove(file);
    const auto index = ReadFile(IndexPathFor(file));
    for (unsigned j = 1; j <= 3; ++j) EXPECT_TRUE(HoldsCopyOf(recovery(file, j), index));
    c.harm(file);
    const bool had_index = std::filesystem::exists(IndexPathFor(file));
    const auto harmed = had_index ? ReadFile(IndexPathFor(file)) : std::vector<char>{};

    std::filesystem::path from;
    const Status s = RestoreIndex(platform::SystemFileServices(), IndexPathFor(file),
                                  RepairSetOptions{false}, &from);
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    if (c.from == nullptr) {
      EXPECT_EQ(s.code(), platform::ErrorInvalidData());
      EXPECT_EQ(std::filesystem::exists(IndexPathFor(file)), had_index);
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.what();
    EXPECT_EQ(from.filename(), c.from);
    EXPECT_EQ(ReadFile(IndexPathFor(file)), index);

    // The repair that follows gives every recovery file its copy back.
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    const Found found = Verify(info, sums);
    std::vector<std::filesystem::path> rebuilt;
    ASSERT_TRUE(RepairSet(info, sums, found.parts, found.recovery, nullptr,
                          platform::SystemFileServices(), RepairSetOptions{false}, &rebuilt)
                    .ok());
    const Found after = Verify(info, sums);
    EXPECT_FALSE(after.damage.any());
    EXPECT_TRUE(after.recovery.past_end.empty());
    for (unsigned j = 1; j <= 3; ++j) EXPECT_TRUE(HoldsCopyOf(recovery(file, j), index)) << j;
  }
}

TEST(RecoverySetTest, AnOlderSetsRecoveryFilesWithoutCopiesCheckAsBefore) {
  TempDir dir;
  const auto file = dir / "f";
  testing::WritePatternFile(file, 3 * kMiB + 5);
  IndexChecksums sums;
  const SplitInfo info = SplitWithRecovery(file, 2, &sums);
  for (unsigned j = 1; j <= 2; ++j) std::filesystem::resize_file(RecoveryPathFor(file, j), kMiB);
  const Found found = Verify(info, sums);
  EXPECT_FALSE(found.damage.any());
  EXPECT_TRUE(found.recovery.past_end.empty());
  // Bytes after the shards that are no copy are bytes past the end, as ever.
  std::ofstream(RecoveryPathFor(file, 2), std::ios::binary | std::ios::app) << "KARVEIDX";
  const Found extra = Verify(info, sums);
  ASSERT_EQ(extra.recovery.past_end.size(), 1u);
  EXPECT_EQ(extra.recovery.past_end[0].number, 2u);
}

TEST(RecoverySetTest, ARevertThatRebuildsCountsEveryByteOnceAndStopsWhenAsked) {
  // Lost parts rebuilt whole in memory (1 MiB blocks), and a group copied
  // through the coder stripe by stripe (16 MiB blocks, three of four lost).
  const struct {
    std::uint64_t size, block;
    unsigned recovery;
    std::vector<std::int32_t> lost;
  } cases[] = {{5 * kMiB + 7, kMiB, 2, {2, 4}}, {56 * kMiB + 3, 16 * kMiB, 4, {1, 2, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.block) + " byte blocks");
    TempDir dir;
    const auto file = dir / "f";
    testing::WritePatternFile(file, c.size);
    testing::RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, PlanFor(file, c.block), nullptr,
                        platform::SystemFileServices(), {}, SplitOptions{false, c.recovery}),
              1);
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    std::filesystem::remove(file);
    for (std::int32_t n : c.lost) std::filesystem::remove(PartPathFor(file, n));
    const auto names = NamesIn(dir.path());

    ProgressLog all;
    {
      RebuiltOwner owner;
      ASSERT_EQ(RevertFile(owner, info, sums, &all, platform::SystemFileServices(), file,
                           RevertOptions{false}),
                1);
      EXPECT_EQ(owner.rebuilt, c.lost);
      EXPECT_EQ(all.last_, c.size);
      EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, c.size)));
      std::filesystem::remove(file);
    }
    for (const int k : {1, all.calls_ / 2 + 1, all.calls_}) {
      SCOPED_TRACE("stopped at call " + std::to_string(k));
      StopAt stop(k);
      RebuiltOwner owner;
      EXPECT_EQ(RevertFile(owner, info, sums, &stop, platform::SystemFileServices(), file,
                           RevertOptions{false}),
                0);
      EXPECT_EQ(stop.calls, k);
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), platform::ErrorCancelled());
      EXPECT_EQ(NamesIn(dir.path()), names);
    }
  }
}

}  // namespace
}  // namespace karve
