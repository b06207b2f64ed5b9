// The recovery planner, coder and repair over a set held in memory: small
// blocks, any recovery count, parts fed in windows of any length. The
// recovery bytes must not depend on the coder's memory budget, a repair the
// assessment allows must give back every lost byte, and one it refuses must
// write nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/recovery/recovery_code.h"
#include "fuzz/fuzz_input.h"

namespace {

using Bytes = std::vector<std::byte>;

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "recovery code: %s\n", what);
    std::abort();
  }
}

// Parts and recovery files in memory; any access outside them ends the run.
class Shards final : public karve::RecoveryFileIo, public karve::PartIo {
 public:
  std::vector<Bytes> parts, recovery;
  bool wrote = false;

  karve::Status ReadRecovery(unsigned file, std::uint64_t offset,
                             std::span<std::byte> out) override {
    std::memcpy(out.data(), At(recovery, file, offset, out.size()), out.size());
    return karve::Status::Ok();
  }
  karve::Status WriteRecovery(unsigned file, std::uint64_t offset,
                              std::span<const std::byte> data) override {
    std::memcpy(At(recovery, file, offset, data.size()), data.data(), data.size());
    wrote = true;
    return karve::Status::Ok();
  }
  karve::Status ReadPart(std::uint64_t part, std::uint64_t offset,
                         std::span<std::byte> out) override {
    std::memcpy(out.data(), At(parts, part, offset, out.size()), out.size());
    return karve::Status::Ok();
  }
  karve::Status WritePart(std::uint64_t part, std::uint64_t offset,
                          std::span<const std::byte> data) override {
    std::memcpy(At(parts, part, offset, data.size()), data.data(), data.size());
    wrote = true;
    return karve::Status::Ok();
  }

 private:
  static std::byte* At(std::vector<Bytes>& files, std::uint64_t n, std::uint64_t offset,
                       std::size_t length) {
    Require(n < files.size() && offset <= files[n].size() && length <= files[n].size() - offset,
            "an access outside the layout");
    return files[n].data() + offset;
  }
};

// Budgets that keep the shards in memory, and ones that make the coder work
// in place a stripe at a time.
std::size_t Budget(karve::fuzz::FuzzInput& in) {
  const std::uint8_t b = in.Byte();
  return (b & 0x80) != 0 ? karve::kRecoveryMemoryBudget : 1 + (b & 0x7f) * 97;
}

Shards Encode(const karve::RecoveryLayout& layout, const std::vector<Bytes>& parts,
              const std::vector<std::size_t>& windows, std::size_t budget) {
  Shards out;
  out.recovery.assign(layout.recovery_count,
                      Bytes(static_cast<std::size_t>(layout.recovery_file_size), std::byte{0x5a}));
  karve::RecoveryEncoder encoder(layout, out, budget);
  for (std::uint64_t p = 0; p < layout.part_count; ++p) {
    const Bytes& part = parts[p];
    for (std::size_t at = 0; at < part.size();) {
      const std::size_t n = std::min(windows[p], part.size() - at);
      Require(encoder.Feed(p, at, {part.data() + at, n}).ok(), "a window in order is refused");
      at += n;
    }
  }
  Require(encoder.Finish().ok(), "every part fed, yet the coder is not done");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  karve::fuzz::FuzzInput in(data, size);
  std::uint64_t total = in.Number(2);
  const std::uint64_t block = in.Between(1, 600, 2);
  const auto count = static_cast<unsigned>(in.Byte());
  // Many recovery files cost a matrix of their size to invert per group:
  // fewer bytes with more of them keep every input quick.
  total %= count <= 8 ? 8193 : count <= 64 ? 1025 : 129;
  const std::uint64_t parts_count = total / block + (total % block != 0);
  karve::RecoveryLayout layout;
  const karve::Status planned = karve::PlanRecovery(total, block, parts_count, count, layout);
  Require(planned.ok() == (count >= 1 && count <= karve::kMaxRecoveryCount), "planning");
  if (!planned.ok()) return 0;
  karve::RecoveryLayout refused;
  Require(!karve::PlanRecovery(total, block, parts_count + 1, count, refused).ok(),
          "a part count that does not fit the bytes is planned");

  const std::size_t encode_budget = Budget(in);
  const std::size_t repair_budget = Budget(in);
  const bool rebuild_recovery = in.Flag();
  std::vector<std::size_t> windows(parts_count);
  for (std::size_t& w : windows) w = 1 + in.Byte() % block;
  karve::ShardPresence presence = karve::AllShardsPresent(layout);
  for (std::size_t p = 0; p < parts_count; p += 8) {
    const std::uint8_t bits = in.Byte();
    for (std::size_t i = 0; i < 8 && p + i < parts_count; ++i)
      presence.parts[p + i] = !(bits >> i & 1);
  }
  for (auto& file : presence.recovery) {
    const bool whole = in.Flag();  // a file lost whole, or group by group
    for (std::size_t g = 0; g < file.size(); ++g) file[g] = whole ? false : !(in.Byte() & 1);
  }
  // The bytes of the parts: what is left of the input, again and again.
  const auto rest = in.Rest();
  std::vector<Bytes> parts(parts_count);
  for (std::uint64_t p = 0, at = 0; p < parts_count; ++p) {
    parts[p].resize(static_cast<std::size_t>(karve::PartLength(layout, p)));
    for (std::byte& b : parts[p])
      b = rest.empty() ? std::byte{0} : static_cast<std::byte>(rest[at++ % rest.size()]);
  }

  const Shards coded = Encode(layout, parts, windows, encode_budget);
  const Shards in_memory = Encode(layout, parts, windows, karve::kRecoveryMemoryBudget);
  Require(coded.recovery == in_memory.recovery, "the recovery bytes depend on the coder's budget");

  // The lost shards hold rubbish, as a damaged file would.
  Shards set;
  set.parts = parts;
  set.recovery = coded.recovery;
  for (std::size_t p = 0; p < parts_count; ++p)
    if (!presence.parts[p]) std::fill(set.parts[p].begin(), set.parts[p].end(), std::byte{0xa5});
  for (unsigned j = 0; j < count; ++j)
    for (std::uint64_t g = 0; g < layout.group_count; ++g)
      if (!presence.recovery[j][g])
        std::memset(set.recovery[j].data() + karve::RecoveryShardOffset(layout, g), 0xa5,
                    static_cast<std::size_t>(block));
  const Shards damaged = set;

  const karve::RepairAssessment assessment = karve::AssessRepair(layout, presence);
  karve::RepairOptions options;
  options.rebuild_recovery = rebuild_recovery;
  options.memory_budget = repair_budget;
  const karve::Status repaired = karve::RepairShards(layout, presence, set, set, options);
  if (!assessment.Repairable()) {
    Require(!repaired.ok(), "a set beyond repair is repaired");
    Require(!set.wrote && set.parts == damaged.parts && set.recovery == damaged.recovery,
            "a refused repair wrote");
    return 0;
  }
  Require(repaired.ok(), "a repairable set is not repaired");
  Require(set.parts == parts, "a repaired part differs from the original");
  if (rebuild_recovery) {
    Require(set.recovery == coded.recovery, "a rebuilt recovery shard differs from the original");
  } else {
    Require(set.recovery == damaged.recovery, "recovery files were written when not asked");
  }
  return 0;
}
