// Recovery shards for a split: Reed-Solomon over GF(2^8), computed by Intel
// ISA-L, so that any N of the parts and recovery files together may be lost
// and the parts still be rebuilt exactly.
//
// Layout. GF(2^8) allows at most 256 shards in one code word, so the n parts
// are taken in order in groups of at most C = 256 - N: group g holds parts
// g*C .. min(n, (g+1)*C) - 1. Each group has N recovery shards of one block
// each. Recovery file j (0-based here; the files are numbered from 1) holds
// shard j of every group, group after group: shard j of group g is the block
// at g * block_size. Losing one recovery file so costs each group one shard.
// Every shard is one block long: the last, shorter part is coded as if padded
// with zeros to a block. Recovery bytes: N * block * ceil(n / C).
//
// The code. For a group of k parts, the rows of ISA-L's
// gf_gen_cauchy1_matrix(k + N, k) below its identity: recovery shard j is
// the sum over parts i of inv((k + j) xor i) * part i. Every k x k choice of
// rows of that matrix is invertible, so any k of a group's k + N shards
// rebuild the rest. The last group may hold fewer parts and so has its own
// matrix. This is a file format: changing the matrix breaks every recovery
// file written before.
//
// Nothing here opens a file: bytes come and go through RecoveryFileIo and
// PartIo, which the engine backs with files and the tests with memory.
// Nothing here checks that a shard said to be present holds the right bytes
// either: a damaged shard must be found (by its checksum) and counted as
// missing before a repair.
//
// The layout is plain arithmetic (recovery_code.cpp), in every build. The
// coder (RecoveryEncoder, RepairShards) is recovery_coder.cpp, which calls
// ISA-L; a build without ISA-L takes recovery_coder_none.cpp instead, whose
// coder fails with ErrorInvalidData() and the texts below.
#ifndef KARVE_ENGINE_RECOVERY_RECOVERY_CODE_H_
#define KARVE_ENGINE_RECOVERY_RECOVERY_CODE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/index/split_plan.h"
#include "engine/status.h"

namespace karve {

// True when this build has the coder: recovery files can be written and
// files rebuilt from them. Answered by the coder's file the build took.
bool RecoveryAvailable();
// What a build without the coder says when asked to write recovery files,
// and when asked to rebuild from them.
inline constexpr char kNoRecoveryWriteText[] =
    "recovery files cannot be written or used by this build";
inline constexpr char kNoRecoveryRebuildText[] =
    "this build cannot rebuild files from recovery files";

// What the coder's buffers may take, whatever the block size and part count.
inline constexpr std::size_t kRecoveryMemoryBudget = 32u << 20;  // 32 MiB

struct RecoveryLayout {
  std::uint64_t total_size = 0;
  std::uint64_t block_size = 0;
  std::uint64_t part_count = 0;
  unsigned recovery_count = 0;           // N: recovery files, and shards per group
  unsigned group_capacity = 0;           // parts in a full group: 256 - N
  std::uint64_t group_count = 0;         // ceil(part_count / group_capacity)
  std::uint64_t recovery_file_size = 0;  // block_size * group_count
};

// Which group a part belongs to and its place (row) in that group.
struct PartPlace {
  std::uint64_t group = 0;
  unsigned index = 0;
};

// The layout of a split of `total_size` bytes in `part_count` parts of
// `block_size` with `recovery_count` recovery files. Fails (ErrorInvalidData)
// unless block_size > 0, part_count == ceil(total_size / block_size),
// 1 <= recovery_count <= kMaxRecoveryCount (engine/index/split_plan.h) and
// the recovery files' length fits in 64 bits (RecoveryFileSizeFor).
Status PlanRecovery(std::uint64_t total_size, std::uint64_t block_size, std::uint64_t part_count,
                    unsigned recovery_count, RecoveryLayout& layout);

// Parts are numbered from 0 here; `part` < part_count, `group` < group_count.
PartPlace PlaceOfPart(const RecoveryLayout& layout, std::uint64_t part);
std::uint64_t FirstPartOfGroup(const RecoveryLayout& layout, std::uint64_t group);
unsigned PartsInGroup(const RecoveryLayout& layout, std::uint64_t group);
// A block, or what is left of the file for the last part.
std::uint64_t PartLength(const RecoveryLayout& layout, std::uint64_t part);
// Where a group's shard starts in each recovery file.
inline std::uint64_t RecoveryShardOffset(const RecoveryLayout& layout, std::uint64_t group) {
  return group * layout.block_size;
}
inline std::uint64_t RecoveryBytes(const RecoveryLayout& layout) {
  return layout.recovery_file_size * layout.recovery_count;
}

// The recovery files' bytes: `file` is 0-based (< recovery_count), `offset`
// is into that file and the range stays inside recovery_file_size.
class RecoveryFileIo {
 public:
  virtual ~RecoveryFileIo() = default;
  virtual Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) = 0;
  virtual Status WriteRecovery(unsigned file, std::uint64_t offset,
                               std::span<const std::byte> data) = 0;
};

// The parts' bytes for a repair: reads of present parts, writes of rebuilt
// ones. `part` is 0-based; the range stays inside PartLength(part).
class PartIo {
 public:
  virtual ~PartIo() = default;
  virtual Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) = 0;
  virtual Status WritePart(std::uint64_t part, std::uint64_t offset,
                           std::span<const std::byte> data) = 0;
};

// Whether the encoder holds a group's shards in memory (and so writes each
// byte of the recovery files once, in order) rather than in the files.
bool ShardsHeldInMemory(const RecoveryLayout& layout,
                        std::size_t memory_budget = kRecoveryMemoryBudget);
// Where the encoder holds shards, each starts at a multiple of this in memory
// when the block is one: held shards can then be written around the
// system's cache straight from there.
inline constexpr std::size_t kShardMemoryAlignment = 65536;

// Computes the recovery files while a split passes the parts' bytes by.
//
// Feed takes the parts in order, each from its first byte to its last, in
// windows of any length (the order a split writes them in; anything else is
// refused). Each window is added to the group's N shards with
// ec_encode_data_update, so no part is held.
//
// Memory: where N * block fits the budget, the group's shards are kept in
// memory and written once, when its last part is done. Past that (large
// blocks), they are accumulated in place in the recovery files: a window of
// the group's first part writes its shard stripes, and every later part's
// reads them back, adds itself and writes them again, one stripe of at most
// budget / N bytes per file at a time. The files then need no particular
// content beforehand, and the page cache usually serves the reads back.
class RecoveryEncoder {
 public:
  // `files` must outlive the encoder.
  RecoveryEncoder(const RecoveryLayout& layout, RecoveryFileIo& files,
                  std::size_t memory_budget = kRecoveryMemoryBudget);
  ~RecoveryEncoder();
  RecoveryEncoder(const RecoveryEncoder&) = delete;
  RecoveryEncoder& operator=(const RecoveryEncoder&) = delete;

  // The next `data.size()` bytes of `part` (0-based), which start `offset`
  // bytes into it. Fails on a window out of order or past the part's end,
  // and with whatever `files` fails with; after a failure every later call
  // fails the same way.
  Status Feed(std::uint64_t part, std::uint64_t offset, std::span<const std::byte> data);

  // After the last part's last byte: writes what is still held. Fails unless
  // every part was fed whole.
  Status Finish();

  // True when the shards are accumulated in the files (see above).
  bool InPlace() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Which shards a repair may read: every part, and each recovery file's shard
// of every group (a recovery file may be damaged in one region only).
struct ShardPresence {
  std::vector<bool> parts;                  // [part]
  std::vector<std::vector<bool>> recovery;  // [file][group]
};

// Everything present.
ShardPresence AllShardsPresent(const RecoveryLayout& layout);

struct RepairAssessment {
  std::uint64_t missing_parts = 0;
  std::uint64_t missing_recovery = 0;        // recovery shards, not files
  std::vector<std::uint64_t> beyond_repair;  // groups missing more than N shards
  bool Repairable() const { return beyond_repair.empty(); }
};

// `presence` must be sized for `layout`.
RepairAssessment AssessRepair(const RecoveryLayout& layout, const ShardPresence& presence);

struct RepairOptions {
  bool rebuild_recovery = true;  // also write the missing recovery shards
  std::size_t memory_budget = kRecoveryMemoryBudget;
};

// Rebuilds every missing part (and, by the options, every missing recovery
// shard) from the present shards, group by group, stripe by stripe: reads k
// present shards of a group, preferring parts, and computes the missing
// parts from them with the inverse of their rows (gf_invert_matrix,
// ec_init_tables, ec_encode_data), then the missing recovery shards from the
// group's parts. Checks every group first: with one beyond repair, or
// `presence` not sized for `layout`, it fails (ErrorInvalidData) before
// anything is read or written. Buffers: about memory_budget, at least 64
// bytes per shard of a group.
Status RepairShards(const RecoveryLayout& layout, const ShardPresence& presence, PartIo& parts,
                    RecoveryFileIo& recovery, const RepairOptions& options = {});

// Rebuilds the missing parts of one group from the bytes of its other parts
// as a revert copies them past, then from d of its recovery shards: each
// byte is read once, where RepairShards reads the group again. The d
// missing parts are held whole (d blocks), so a group whose missing parts
// exceed the budget is refused and left to RepairShards.
//
// AddPart may run on another thread than the rest, one call at a time, as
// long as Finish comes after the last of them.
class GroupRebuild {
 public:
  // Group `group`, whose parts `missing` (indexes in the group, ascending)
  // are lost, rebuilt with the first of `recovery` (the recovery files,
  // 0-based, whose shard of the group is sound). Fails (ErrorInvalidData)
  // when fewer recovery shards than missing parts are given or the missing
  // parts do not fit `memory_budget`.
  static Status Start(const RecoveryLayout& layout, std::uint64_t group,
                      const std::vector<unsigned>& missing, const std::vector<unsigned>& recovery,
                      std::unique_ptr<GroupRebuild>* out,
                      std::size_t memory_budget = kRecoveryMemoryBudget);
  ~GroupRebuild();
  GroupRebuild(const GroupRebuild&) = delete;
  GroupRebuild& operator=(const GroupRebuild&) = delete;

  // The bytes of present part `index` (in the group) that start `offset`
  // bytes into it, in any order; each byte of each present part once.
  void AddPart(unsigned index, std::uint64_t offset, std::span<const std::byte> data);
  // Adds the recovery shards, read through `recovery`. After it, Part()
  // holds the rebuilt parts.
  Status Finish(RecoveryFileIo& recovery);
  // The m-th missing part as rebuilt, its PartLength long.
  std::span<const std::byte> Part(std::size_t m) const;

 private:
  GroupRebuild();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_RECOVERY_CODE_H_
