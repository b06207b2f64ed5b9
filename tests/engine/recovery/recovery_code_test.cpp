#include "engine/recovery/recovery_code.h"

#include <gtest/gtest.h>
#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace karve {
namespace {

using Bytes = std::vector<std::byte>;

Bytes RandomBytes(std::size_t size, std::mt19937_64& rng) {
  Bytes bytes(size);
  for (std::byte& b : bytes) b = static_cast<std::byte>(rng());
  return bytes;
}

// Parts and recovery files in memory, with every access checked against the
// layout and the largest one noted.
class MemoryShards final : public RecoveryFileIo, public PartIo {
 public:
  std::vector<Bytes> parts;
  std::vector<Bytes> recovery;
  std::size_t largest_access = 0;
  // A read of this part, or any write of a recovery file, fails with this code.
  std::uint64_t failing_part = ~0ull;
  bool recovery_writes_fail = false;
  static constexpr int kFault = 5;

  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    if (!Inside(recovery, file, offset, out.size())) return Outside();
    std::memcpy(out.data(), recovery[file].data() + offset, out.size());
    return Status::Ok();
  }
  Status WriteRecovery(unsigned file, std::uint64_t offset,
                       std::span<const std::byte> data) override {
    if (recovery_writes_fail) return Status::Failure(kFault, {}, "recovery write");
    if (!Inside(recovery, file, offset, data.size())) return Outside();
    std::memcpy(recovery[file].data() + offset, data.data(), data.size());
    return Status::Ok();
  }
  Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) override {
    if (part == failing_part) return Status::Failure(kFault, {}, "part read");
    if (!Inside(parts, part, offset, out.size())) return Outside();
    std::memcpy(out.data(), parts[part].data() + offset, out.size());
    return Status::Ok();
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    if (!Inside(parts, part, offset, data.size())) return Outside();
    std::memcpy(parts[part].data() + offset, data.data(), data.size());
    return Status::Ok();
  }

 private:
  bool Inside(const std::vector<Bytes>& files, std::uint64_t i, std::uint64_t offset,
              std::size_t size) {
    largest_access = std::max(largest_access, size);
    return i < files.size() && offset <= files[i].size() && size <= files[i].size() - offset;
  }
  static Status Outside() {
    ADD_FAILURE() << "access outside a shard";
    return Status::Failure(22, {}, "outside");
  }
};

struct Split {
  RecoveryLayout layout;
  MemoryShards shards;  // the parts as split, and their recovery files
};

// Splits `total` random bytes into parts of `block` with `n` recovery files,
// fed to the encoder in windows of `window` bytes (0: each part whole).
Split MakeSplit(std::uint64_t total, std::uint64_t block, unsigned n, std::uint64_t seed,
                std::size_t budget = kRecoveryMemoryBudget, std::size_t window = 0) {
  Split split;
  const std::uint64_t count = (total + block - 1) / block;
  EXPECT_TRUE(PlanRecovery(total, block, count, n, split.layout).ok());
  std::mt19937_64 rng(seed);
  for (std::uint64_t p = 0; p < count; ++p)
    split.shards.parts.push_back(RandomBytes(PartLength(split.layout, p), rng));
  // Whatever the files held before must not matter.
  split.shards.recovery.assign(n, RandomBytes(split.layout.recovery_file_size, rng));
  RecoveryEncoder encoder(split.layout, split.shards, budget);
  for (std::uint64_t p = 0; p < count; ++p) {
    const Bytes& part = split.shards.parts[p];
    const std::size_t step = window ? window : part.size();
    for (std::size_t o = 0; o < part.size(); o += step) {
      const std::size_t len = std::min(step, part.size() - o);
      EXPECT_TRUE(encoder.Feed(p, o, {part.data() + o, len}).ok());
    }
  }
  EXPECT_TRUE(encoder.Finish().ok());
  return split;
}

// What is lost: whole parts, whole recovery files, and single recovery shards.
struct Loss {
  std::vector<std::uint64_t> parts;
  std::vector<unsigned> files;
  std::vector<std::pair<unsigned, std::uint64_t>> shards;  // file, group
};

ShardPresence Apply(const Split& split, const Loss& loss, MemoryShards& damaged) {
  ShardPresence presence = AllShardsPresent(split.layout);
  damaged = split.shards;
  const std::uint64_t block = split.layout.block_size;
  for (std::uint64_t p : loss.parts) {
    presence.parts[p] = false;
    std::fill(damaged.parts[p].begin(), damaged.parts[p].end(), std::byte{0xEE});
  }
  for (unsigned f : loss.files) {
    presence.recovery[f].assign(split.layout.group_count, false);
    std::fill(damaged.recovery[f].begin(), damaged.recovery[f].end(), std::byte{0xEE});
  }
  for (auto [f, g] : loss.shards) {
    presence.recovery[f][g] = false;
    std::fill_n(damaged.recovery[f].begin() + static_cast<std::ptrdiff_t>(g * block), block,
                std::byte{0xEE});
  }
  return presence;
}

// Loses what `loss` says, repairs, and expects every part and recovery file
// back exactly.
void ExpectRepaired(const Split& split, const Loss& loss,
                    std::size_t budget = kRecoveryMemoryBudget) {
  MemoryShards damaged;
  const ShardPresence presence = Apply(split, loss, damaged);
  ASSERT_TRUE(AssessRepair(split.layout, presence).Repairable());
  const Status s = RepairShards(split.layout, presence, damaged, damaged, {true, budget});
  ASSERT_TRUE(s.ok()) << s.what();
  for (std::uint64_t p = 0; p < split.layout.part_count; ++p)
    ASSERT_EQ(damaged.parts[p], split.shards.parts[p]) << "part " << p;
  for (unsigned f = 0; f < split.layout.recovery_count; ++f)
    ASSERT_EQ(damaged.recovery[f], split.shards.recovery[f]) << "recovery file " << f;
}

TEST(RecoveryLayoutTest, GroupsAndSizes) {
  struct Row {
    std::uint64_t total, block, count;
    unsigned n;
    unsigned capacity;
    std::uint64_t groups, file_size;
    unsigned last_group_parts;
  };
  const std::uint64_t MiB = 1 << 20;
  const Row rows[] = {
      {0, MiB, 0, 2, 254, 0, 0, 0},
      {1, MiB, 1, 1, 255, 1, MiB, 1},
      {255 * MiB, MiB, 255, 1, 255, 1, MiB, 255},
      {255 * MiB + 1, MiB, 256, 1, 255, 2, 2 * MiB, 1},
      {256 * MiB, MiB, 256, 2, 254, 2, 2 * MiB, 2},
      {1000 * MiB - 7, MiB, 1000, 4, 252, 4, 4 * MiB, 244},
      {3ull << 40, 1ull << 30, 3072, 16, 240, 13, 13ull << 30, 192},
      {300, 1, 300, 255, 1, 300, 300, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.total << " in " << r.block << ", N=" << r.n);
    RecoveryLayout layout;
    ASSERT_TRUE(PlanRecovery(r.total, r.block, r.count, r.n, layout).ok());
    EXPECT_EQ(layout.group_capacity, r.capacity);
    EXPECT_EQ(layout.group_count, r.groups);
    EXPECT_EQ(layout.recovery_file_size, r.file_size);
    EXPECT_EQ(RecoveryBytes(layout), r.n * r.file_size);
    if (r.count == 0) continue;
    EXPECT_EQ(PartsInGroup(layout, r.groups - 1), r.last_group_parts);
    EXPECT_EQ(PartLength(layout, r.count - 1), r.total - (r.count - 1) * r.block);
    // Every part has one place, and the places run through the groups in order.
    const PartPlace last = PlaceOfPart(layout, r.count - 1);
    EXPECT_EQ(last.group, r.groups - 1);
    EXPECT_EQ(last.index, r.last_group_parts - 1);
    EXPECT_EQ(FirstPartOfGroup(layout, last.group) + last.index, r.count - 1);
  }
}

TEST(RecoveryLayoutTest, RefusesPlansItCannotCode) {
  struct Row {
    std::uint64_t total, block, count;
    unsigned n;
  };
  const Row rows[] = {
      {10, 0, 0, 1},    // no block size
      {10, 4, 2, 1},    // too few parts
      {10, 4, 4, 1},    // too many
      {10, 4, 3, 0},    // no recovery files
      {10, 4, 3, 256},  // more than GF(2^8) codes
  };
  for (const Row& r : rows) {
    RecoveryLayout layout;
    layout.block_size = 77;
    const Status s = PlanRecovery(r.total, r.block, r.count, r.n, layout);
    EXPECT_EQ(s.code(), platform::ErrorInvalidData())
        << r.total << " " << r.block << " " << r.count;
    EXPECT_FALSE(s.what().empty());
    EXPECT_EQ(layout.block_size, 77u) << "a refused plan leaves the layout as it was";
  }
  RecoveryLayout layout;
  EXPECT_TRUE(PlanRecovery(10, 4, 3, kMaxRecoveryCount, layout).ok());
}

// The format: shard j of a group of k parts is the sum over parts i of
// inv((k + j) xor i) * part i, the last part padded with zeros. Computed here
// byte by byte with ISA-L's scalar field operations.
TEST(RecoveryEncoderTest, WritesTheCauchyCode) {
  for (unsigned n : {1u, 3u}) {
    const std::uint64_t block = 37;
    const unsigned capacity = 256 - n;
    const std::uint64_t total = (capacity + 2) * block - 5;  // two groups, the second short
    Split split = MakeSplit(total, block, n, 7);
    for (std::uint64_t g = 0; g < split.layout.group_count; ++g) {
      const unsigned k = PartsInGroup(split.layout, g);
      for (unsigned j = 0; j < n; ++j) {
        for (std::uint64_t b = 0; b < block; ++b) {
          unsigned char want = 0;
          for (unsigned i = 0; i < k; ++i) {
            const Bytes& part = split.shards.parts[FirstPartOfGroup(split.layout, g) + i];
            const auto byte = b < part.size() ? static_cast<unsigned char>(part[b]) : 0;
            want ^= gf_mul(gf_inv(static_cast<unsigned char>((k + j) ^ i)), byte);
          }
          ASSERT_EQ(static_cast<unsigned char>(split.shards.recovery[j][g * block + b]), want)
              << "N=" << n << " group " << g << " shard " << j << " byte " << b;
        }
      }
    }
  }
}

// Shards kept in memory, and accumulated in place in the files with stripes
// of a few bytes, give the same files whatever the windows; in place, no
// access passes the budget's share of a file.
TEST(RecoveryEncoderTest, InPlaceAndInMemoryAgree) {
  struct Row {
    std::uint64_t total, block;
    unsigned n;
    std::size_t window;
  };
  const Row rows[] = {
      {(254 + 3) * 300 - 11, 300, 2, 0},
      {(254 + 3) * 300 - 11, 300, 2, 77},
      {252 * 2 * 129 + 1, 129, 4, 50},  // a last group of one short part
      {5 * 1000 + 999, 1000, 1, 333},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.total << " in " << r.block << ", N=" << r.n);
    const Split memory = MakeSplit(r.total, r.block, r.n, 11, kRecoveryMemoryBudget, r.window);
    const std::size_t budget = 128 * r.n;  // stripes of 128 bytes: several per block
    RecoveryLayout layout = memory.layout;
    MemoryShards files;
    files.recovery.assign(r.n, Bytes(layout.recovery_file_size, std::byte{0x5A}));
    RecoveryEncoder encoder(layout, files, budget);
    EXPECT_TRUE(encoder.InPlace());
    for (std::uint64_t p = 0; p < layout.part_count; ++p) {
      const Bytes& part = memory.shards.parts[p];
      const std::size_t step = r.window ? r.window : part.size();
      for (std::size_t o = 0; o < part.size(); o += step)
        ASSERT_TRUE(encoder.Feed(p, o, {part.data() + o, std::min(step, part.size() - o)}).ok());
    }
    ASSERT_TRUE(encoder.Finish().ok());
    EXPECT_EQ(files.recovery, memory.shards.recovery);
    EXPECT_LE(files.largest_access, budget / r.n);
  }
}

TEST(RecoveryEncoderTest, RefusesBytesOutOfOrderAndReportsWhatIsMissing) {
  RecoveryLayout layout;
  ASSERT_TRUE(PlanRecovery(250, 100, 3, 2, layout).ok());
  const Bytes bytes(100, std::byte{1});
  const int invalid = platform::ErrorInvalidData();
  struct Step {
    std::uint64_t part, offset;
    std::size_t length;
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;  // the last one fails
  };
  const Row rows[] = {
      {"a later part first", {{1, 0, 10}}},
      {"a gap in a part", {{0, 0, 10}, {0, 20, 10}}},
      {"a part again", {{0, 0, 100}, {0, 0, 10}}},
      {"past the part's end", {{0, 0, 60}, {0, 60, 41}}},
      {"past the short last part", {{0, 0, 100}, {1, 0, 100}, {2, 0, 51}}},
      {"after the last part", {{0, 0, 100}, {1, 0, 100}, {2, 0, 50}, {3, 0, 1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MemoryShards files;
    files.recovery.assign(2, Bytes(layout.recovery_file_size));
    RecoveryEncoder encoder(layout, files);
    for (std::size_t i = 0; i + 1 < r.steps.size(); ++i)
      ASSERT_TRUE(
          encoder.Feed(r.steps[i].part, r.steps[i].offset, {bytes.data(), r.steps[i].length}).ok());
    const Step& bad = r.steps.back();
    const Status s = encoder.Feed(bad.part, bad.offset, {bytes.data(), bad.length});
    EXPECT_EQ(s.code(), invalid);
    EXPECT_FALSE(s.what().empty());
    // The failure sticks: nothing after it is taken, nor reported whole.
    EXPECT_EQ(encoder.Feed(0, 0, {bytes.data(), 1}).code(), invalid);
    EXPECT_EQ(encoder.Finish().code(), invalid);
  }

  MemoryShards files;
  files.recovery.assign(2, Bytes(layout.recovery_file_size));
  RecoveryEncoder encoder(layout, files);
  ASSERT_TRUE(encoder.Feed(0, 0, {bytes.data(), 100}).ok());
  ASSERT_TRUE(encoder.Feed(1, 0, {bytes.data(), 40}).ok());
  const Status s = encoder.Finish();
  EXPECT_EQ(s.code(), invalid);
  EXPECT_NE(s.what().find("part 2"), std::string::npos) << s.what();
}

TEST(RecoveryEncoderTest, PassesOnTheFilesFailure) {
  for (std::size_t budget : {kRecoveryMemoryBudget, std::size_t{64}}) {
    RecoveryLayout layout;
    ASSERT_TRUE(PlanRecovery(250, 100, 3, 1, layout).ok());
    MemoryShards files;
    files.recovery.assign(1, Bytes(layout.recovery_file_size));
    files.recovery_writes_fail = true;
    RecoveryEncoder encoder(layout, files, budget);
    const Bytes bytes(100);
    Status s = encoder.Feed(0, 0, {bytes.data(), 100});
    if (s.ok()) s = encoder.Feed(1, 0, {bytes.data(), 100});
    if (s.ok()) s = encoder.Feed(2, 0, {bytes.data(), 50});
    EXPECT_EQ(s.code(), MemoryShards::kFault) << "budget " << budget;
    EXPECT_EQ(encoder.Finish().code(), MemoryShards::kFault);
  }
}

// Losses up to N in every group, across several groups and the short last
// part, in memory and with stripes of a few bytes.
TEST(RecoveryRepairTest, RebuildsUpToNLosses) {
  struct Row {
    unsigned n;
    std::uint64_t parts;
  };
  const Row rows[] = {{1, 1},   {1, 6},   {1, 255}, {1, 257}, {2, 3},  {2, 254},
                      {2, 255}, {2, 600}, {4, 9},   {4, 252}, {4, 505}};
  const std::uint64_t block = 90;
  for (const Row& r : rows) {
    const std::uint64_t total = r.parts * block - 13;
    const Split split = MakeSplit(total, block, r.n, r.parts * 31 + r.n, kRecoveryMemoryBudget, 40);
    const std::uint64_t last = r.parts - 1;
    const std::uint64_t last_group = split.layout.group_count - 1;
    const unsigned k0 = PartsInGroup(split.layout, 0);
    std::vector<Loss> losses;
    // Parts only: the first N of the first group (as many as it has), and
    // the last N parts of the file.
    Loss first, tail;
    for (unsigned i = 0; i < std::min(r.n, k0); ++i) first.parts.push_back(i);
    for (std::uint64_t i = 0;
         i < std::min<std::uint64_t>(r.n, PartsInGroup(split.layout, last_group)); ++i)
      tail.parts.push_back(last - i);
    losses.push_back(first);
    losses.push_back(tail);
    // Recovery files only: all of them.
    Loss files;
    for (unsigned f = 0; f < r.n; ++f) files.files.push_back(f);
    losses.push_back(files);
    // A mix: the short last part and N - 1 recovery files.
    Loss mix;
    mix.parts.push_back(last);
    for (unsigned f = 1; f < r.n; ++f) mix.files.push_back(f);
    losses.push_back(mix);
    // In every group at once: one part each, and the rest of N as shards.
    Loss spread;
    for (std::uint64_t g = 0; g < split.layout.group_count; ++g) {
      spread.parts.push_back(FirstPartOfGroup(split.layout, g) + PartsInGroup(split.layout, g) / 2);
      for (unsigned f = 0; f + 1 < r.n; ++f) spread.shards.push_back({f, g});
    }
    losses.push_back(spread);

    for (std::size_t i = 0; i < losses.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "N=" << r.n << ", " << r.parts << " parts, loss " << i);
      ExpectRepaired(split, losses[i]);
      ExpectRepaired(split, losses[i], 64);  // stripes of 64 bytes
    }
  }
}

TEST(RecoveryRepairTest, RefusesMoreThanNLossesInAGroupAndWritesNothing) {
  struct Row {
    unsigned n;
    std::uint64_t parts;
    Loss loss;
    std::uint64_t group;  // the group beyond repair
  };
  const std::vector<Row> rows = {
      {1, 5, {{0, 4}, {}, {}}, 0},          {1, 5, {{2}, {0}, {}}, 0},
      {2, 300, {{260, 299}, {1}, {}}, 1},   {2, 300, {{0}, {0, 1}, {}}, 0},
      {4, 9, {{0, 1, 2, 3, 8}, {}, {}}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "N=" << r.n << ", " << r.parts << " parts");
    const Split split = MakeSplit(r.parts * 50 - 1, 50, r.n, 3);
    MemoryShards damaged;
    const ShardPresence presence = Apply(split, r.loss, damaged);
    const RepairAssessment a = AssessRepair(split.layout, presence);
    EXPECT_FALSE(a.Repairable());
    ASSERT_FALSE(a.beyond_repair.empty());
    EXPECT_EQ(a.beyond_repair.front(), r.group);
    EXPECT_EQ(a.missing_parts, r.loss.parts.size());
    const MemoryShards before = damaged;
    const Status s = RepairShards(split.layout, presence, damaged, damaged);
    EXPECT_EQ(s.code(), platform::ErrorInvalidData());
    EXPECT_NE(s.what().find("too much is missing"), std::string::npos) << s.what();
    EXPECT_EQ(damaged.parts, before.parts);
    EXPECT_EQ(damaged.recovery, before.recovery);
  }
}

TEST(RecoveryRepairTest, RebuildsPartsOnlyWhenAskedAndPassesOnReadFailures) {
  const Split split = MakeSplit(10 * 64 - 3, 64, 2, 5);
  MemoryShards damaged;
  const ShardPresence presence = Apply(split, {{9}, {0}, {}}, damaged);
  const Bytes lost_file = damaged.recovery[0];
  ASSERT_TRUE(RepairShards(split.layout, presence, damaged, damaged, {false}).ok());
  EXPECT_EQ(damaged.parts[9], split.shards.parts[9]);
  EXPECT_EQ(damaged.recovery[0], lost_file) << "a recovery file was written unasked";

  Apply(split, {{9}, {0}, {}}, damaged);
  damaged.failing_part = 3;
  const Status s = RepairShards(split.layout, presence, damaged, damaged);
  EXPECT_EQ(s.code(), MemoryShards::kFault);

  ShardPresence wrong = presence;
  wrong.recovery[1].pop_back();
  EXPECT_EQ(RepairShards(split.layout, wrong, damaged, damaged).code(),
            platform::ErrorInvalidData());
}

// Any loss of at most N among the parts, whole recovery files and single
// recovery shards is repaired exactly, over many random splits.
// Each group's lost parts rebuilt as its present parts pass by, in shuffled
// order and windows of any length, then its sound recovery shards: exactly
// the parts that were lost.
void ExpectRebuiltAsPassed(const Split& split, const Loss& loss, std::mt19937_64& rng) {
  MemoryShards damaged;
  const ShardPresence presence = Apply(split, loss, damaged);
  const RecoveryLayout& layout = split.layout;
  for (std::uint64_t g = 0; g < layout.group_count; ++g) {
    const std::uint64_t first = FirstPartOfGroup(layout, g);
    const unsigned k = PartsInGroup(layout, g);
    std::vector<unsigned> missing, present, recovery;
    for (unsigned i = 0; i < k; ++i) (presence.parts[first + i] ? present : missing).push_back(i);
    for (unsigned j = 0; j < layout.recovery_count; ++j)
      if (presence.recovery[j][g]) recovery.push_back(j);
    if (missing.empty()) continue;
    std::unique_ptr<GroupRebuild> rebuild;
    ASSERT_TRUE(GroupRebuild::Start(layout, g, missing, recovery, &rebuild).ok());
    std::shuffle(present.begin(), present.end(), rng);
    for (unsigned i : present) {
      const Bytes& part = damaged.parts[first + i];
      for (std::size_t o = 0; o < part.size();) {
        const std::size_t len = std::min<std::size_t>(1 + rng() % 300, part.size() - o);
        rebuild->AddPart(i, o, {part.data() + o, len});
        o += len;
      }
    }
    ASSERT_TRUE(rebuild->Finish(damaged).ok());
    for (std::size_t m = 0; m < missing.size(); ++m) {
      const std::span<const std::byte> got = rebuild->Part(m);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), split.shards.parts[first + missing[m]].begin(),
                             split.shards.parts[first + missing[m]].end()))
          << "part " << first + missing[m];
    }
  }
}

TEST(RecoveryRepairTest, AGroupRebuiltAsItsPartsPassRefusesWhatItCannotDo) {
  const Split split = MakeSplit(10 * 64 + 5, 64, 2, 1);
  std::unique_ptr<GroupRebuild> rebuild;
  // More lost than recovery shards to read.
  EXPECT_FALSE(GroupRebuild::Start(split.layout, 0, {1, 2}, {0}, &rebuild).ok());
  // The lost parts past the budget.
  EXPECT_FALSE(GroupRebuild::Start(split.layout, 0, {1, 2}, {0, 1}, &rebuild, 127).ok());
  EXPECT_FALSE(rebuild);
  ASSERT_TRUE(GroupRebuild::Start(split.layout, 0, {1, 2}, {0, 1}, &rebuild, 128).ok());
}

TEST(RecoveryRepairTest, RandomLossesUpToNAlwaysRebuildExactly) {
  for (std::uint64_t seed = 0; seed < 120; ++seed) {
    std::mt19937_64 rng(seed);
    const unsigned n = std::vector<unsigned>{1, 2, 3, 4, 8}[rng() % 5];
    const std::uint64_t block = 32 + rng() % 100;
    const std::uint64_t parts = 1 + rng() % 700;
    const std::uint64_t total = parts * block - rng() % block;
    const Split split =
        MakeSplit(total, block, n, seed, 64 * n + (rng() % 2) * kRecoveryMemoryBudget,
                  1 + rng() % (2 * block));
    // Up to N losses in each group: whole recovery files count in all of them.
    Loss loss;
    const unsigned whole_files = static_cast<unsigned>(rng() % (n + 1));
    std::vector<unsigned> files(n);
    for (unsigned f = 0; f < n; ++f) files[f] = f;
    std::shuffle(files.begin(), files.end(), rng);
    loss.files.assign(files.begin(), files.begin() + whole_files);
    for (std::uint64_t g = 0; g < split.layout.group_count; ++g) {
      const unsigned k = PartsInGroup(split.layout, g);
      // Rows of the group not yet lost: its parts, then the other files' shards.
      std::vector<unsigned> rows(k);
      for (unsigned i = 0; i < k; ++i) rows[i] = i;
      for (unsigned f = whole_files; f < n; ++f) rows.push_back(k + files[f]);
      std::shuffle(rows.begin(), rows.end(), rng);
      const unsigned more = static_cast<unsigned>(rng() % (n - whole_files + 1));
      for (unsigned i = 0; i < more && i < rows.size(); ++i) {
        if (rows[i] < k)
          loss.parts.push_back(FirstPartOfGroup(split.layout, g) + rows[i]);
        else
          loss.shards.push_back({rows[i] - k, g});
      }
    }
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ": N=" << n << ", " << parts << " parts of " << block << ", "
                 << loss.parts.size() << " parts lost");
    ExpectRepaired(split, loss, rng() % 2 ? kRecoveryMemoryBudget : 1000);
    ExpectRebuiltAsPassed(split, loss, rng);
  }
}

}  // namespace
}  // namespace karve
