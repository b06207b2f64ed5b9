/*
 * Does the arithmetic that places parts and recovery shards in groups, and counts each group's
 * losses to tell whether it can be rebuilt. PlanRecovery is the gate: it refuses numbers that do
 * not agree, and the other functions divide and subtract without checks of their own, relying on a
 * layout it has filled and on part and group numbers within range.
 */
#include "engine/recovery/recovery_code.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/file_services.h"

namespace karve {
namespace {

Status Invalid(std::string what) {
  return Status::Named(StatusKind::kInvalidData, {}, std::move(what));
}

}  // namespace

Status PlanRecovery(std::uint64_t total_size, std::uint64_t block_size, std::uint64_t part_count,
                    unsigned recovery_count, RecoveryLayout& layout) {
  if (block_size == 0) return Invalid("the block size is 0");
  // Rounds up without adding to total_size, which could overflow: 10 bytes in blocks of 4 give 2 +
  // 1 = 3 parts, and 0 bytes give 0.
  const std::uint64_t parts = total_size / block_size + (total_size % block_size != 0);
  if (part_count != parts)
    return Invalid(std::to_string(part_count) + " parts cannot hold " + std::to_string(total_size) +
                   " bytes in blocks of " + std::to_string(block_size));
  if (recovery_count < 1 || recovery_count > kMaxRecoveryCount)
    return Invalid(std::to_string(recovery_count) + " recovery files: from 1 to " +
                   std::to_string(kMaxRecoveryCount) + " are possible");
  std::uint64_t file_size = 0;
  if (!RecoveryFileSizeFor(part_count, block_size, recovery_count, &file_size))
    return Invalid("recovery files for blocks of " + std::to_string(block_size) +
                   " bytes would be larger than a file can be");
  // Built aside and assigned last, so a failure leaves the caller's `layout` as it was.
  RecoveryLayout plan;
  plan.total_size = total_size;
  plan.block_size = block_size;
  plan.part_count = part_count;
  plan.recovery_count = recovery_count;
  // With 3 recovery files a group takes 253 parts, so 600 parts make 2 + 1 = 3 groups.
  plan.group_capacity = kMaxShardsPerGroup - recovery_count;
  plan.group_count = part_count / plan.group_capacity + (part_count % plan.group_capacity != 0);
  plan.recovery_file_size = file_size;
  layout = plan;
  return Status::Ok();
}

// With a capacity of 253, part 300 is in group 1 at index 47.
PartPlace PlaceOfPart(const RecoveryLayout& layout, std::uint64_t part) {
  return {part / layout.group_capacity, static_cast<unsigned>(part % layout.group_capacity)};
}

std::uint64_t FirstPartOfGroup(const RecoveryLayout& layout, std::uint64_t group) {
  return group * layout.group_capacity;
}

// The last group takes the remainder: 600 parts at 253 a group leave 600 - 506 = 94 for group 2. A
// group past the end would make the subtraction wrap.
unsigned PartsInGroup(const RecoveryLayout& layout, std::uint64_t group) {
  return static_cast<unsigned>(std::min<std::uint64_t>(
      layout.group_capacity, layout.part_count - FirstPartOfGroup(layout, group)));
}

std::uint64_t PartLength(const RecoveryLayout& layout, std::uint64_t part) {
  const std::uint64_t start = part * layout.block_size;
  // `part` must be below part_count, or the subtraction wraps and a whole block is returned.
  return std::min(layout.block_size, layout.total_size - start);
}

bool ShardsHeldInMemory(const RecoveryLayout& layout, std::size_t memory_budget) {
  const unsigned n = layout.recovery_count;
  // Dividing the budget avoids a product that could overflow. With 32 MiB and 4 recovery files,
  // blocks of up to 8 MiB are held.
  return n != 0 && layout.block_size <= memory_budget / n;
}

ShardPresence AllShardsPresent(const RecoveryLayout& layout) {
  ShardPresence presence;
  presence.parts.assign(layout.part_count, true);
  presence.recovery.assign(layout.recovery_count, std::vector<bool>(layout.group_count, true));
  return presence;
}

RepairAssessment AssessRepair(const RecoveryLayout& layout, const ShardPresence& presence) {
  RepairAssessment a;
  for (std::uint64_t g = 0; g < layout.group_count; ++g) {
    const std::uint64_t first = FirstPartOfGroup(layout, g);
    const unsigned k = PartsInGroup(layout, g);
    unsigned missing = 0;
    // Lost parts and lost recovery shards go into one sum, since either kind uses up one of the N
    // losses a group can bear.
    for (unsigned i = 0; i < k; ++i) missing += !presence.parts[first + i];
    a.missing_parts += missing;
    for (unsigned j = 0; j < layout.recovery_count; ++j) {
      const bool gone = !presence.recovery[j][g];
      missing += gone;
      a.missing_recovery += gone;
    }
    // Exactly N losses can still be made up for: with N = 3, two parts and one recovery shard gone
    // pass, and a fourth loss lists the group.
    if (missing > layout.recovery_count) a.beyond_repair.push_back(g);
  }
  return a;
}

}  // namespace karve
