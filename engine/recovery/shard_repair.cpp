/*
 * Rebuilds missing parts and recovery shards one group at a time, with erasure coding from ISA-L.
 * RepairShards checks the presence flags and assesses the whole layout before anything is read or
 * written, then turns each group's flags into a list of rows to read and rows to write.
 * GroupRepairer carries that list out stripe by stripe: read k sources, compute the lost parts,
 * compute the lost recovery shards from the completed parts, write both. All file access goes
 * through the caller's PartIo and RecoveryFileIo, and one buffer serves every group.
 */
#include "engine/recovery/recovery_code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/recovery/isal_code.h"
#include "platform/file_services.h"

namespace karve {

using namespace isal_code;  // NOLINT: the coder's own vocabulary

namespace {

// Presence is indexed as parts[part] and recovery[file][group]; the loops in RepairShards index it
// unchecked, so all three dimensions must match the layout first.
bool SizedFor(const RecoveryLayout& layout, const ShardPresence& presence) {
  if (presence.parts.size() != layout.part_count) return false;
  if (presence.recovery.size() != layout.recovery_count) return false;
  return std::all_of(presence.recovery.begin(), presence.recovery.end(),
                     [&](const std::vector<bool>& v) { return v.size() == layout.group_count; });
}

// One group's repair: which shards it reads and which it writes.
struct GroupRepair {
  // Counted from 0; messages add 1.
  std::uint64_t group = 0;
  std::uint64_t first = 0;  // its first part
  unsigned k = 0;
  std::vector<unsigned> sources;           // rows read: part i as i, recovery j as k + j
  std::vector<unsigned> missing_parts;     // indexes in the group
  std::vector<unsigned> missing_recovery;  // recovery files
};

// Keeps references to the layout and both I/O objects, so they must outlive it.
class GroupRepairer {
 public:
  GroupRepairer(const RecoveryLayout& layout, PartIo& parts, RecoveryFileIo& recovery,
                std::size_t budget)
      : layout_(layout), parts_(parts), recovery_(recovery), budget_(budget) {}

  // Expects exactly k sources, present parts in ascending order before any recovery rows. The
  // first failed read or write ends the run, and stripes already written are not undone.
  Status Repair(const GroupRepair& r) {
    const unsigned k = r.k;
    const unsigned n = layout_.recovery_count;
    std::vector<unsigned char> matrix = CodeMatrix(k, n);

    std::vector<unsigned char> part_tables;
    if (!r.missing_parts.empty()) {
      std::vector<unsigned char> rows;
      // Turns the k rows that can be read into coefficients for the missing parts. Failure here
      // comes before any I/O for this group.
      if (!RebuildRows(matrix, k, r.sources, r.missing_parts, rows))
        return Invalid("the shards of group " + std::to_string(r.group + 1) +
                       " do not determine its parts");
      part_tables = Tables(k, static_cast<unsigned>(r.missing_parts.size()), rows.data());
    }
    std::vector<unsigned char> recovery_tables;
    // These rows come straight from the code matrix, so they apply to the group's parts in order,
    // not to the sources as read.
    if (!r.missing_recovery.empty()) {
      std::vector<unsigned char> rows;
      for (unsigned j : r.missing_recovery)
        rows.insert(rows.end(), &matrix[static_cast<std::size_t>(k + j) * k],
                    &matrix[static_cast<std::size_t>(k + j) * k] + k);
      recovery_tables = Tables(k, static_cast<unsigned>(r.missing_recovery.size()), rows.data());
    }

    // One row per source and per output: k = 4 with one part and one recovery shard missing takes
    // 6 rows, which share the budget.
    const std::size_t outputs = r.missing_parts.size() + r.missing_recovery.size();
    const std::size_t stripe = StripeFor(budget_, k + outputs, layout_.block_size);
    // Rows a little apart, so that hundreds of them at the same offset do
    // not fall on the same cache sets; one buffer for every group, as fresh
    // pages cost a fault each.
    const std::size_t stride = stripe + kStripeAlign;
    if (buffer_.size() < stride * (k + outputs)) buffer_ = AlignedBuffer(stride * (k + outputs));
    std::vector<unsigned char*> in(k), rebuilt_parts, rebuilt_recovery, data(k);
    for (unsigned row = 0; row < k; ++row) in[row] = buffer_.data() + row * stride;
    for (std::size_t i = 0; i < outputs; ++i) {
      unsigned char* out = buffer_.data() + (k + i) * stride;
      (i < r.missing_parts.size() ? rebuilt_parts : rebuilt_recovery).push_back(out);
    }
    // The group's parts in order, for the recovery rows: the ones read come
    // first among the sources, the rebuilt ones from their outputs.
    for (unsigned row = 0; row < k && r.sources[row] < k; ++row) data[r.sources[row]] = in[row];
    // With k = 4, part 2 lost and recovery 0 read in its place, sources are 0, 1, 3, 4: data[3] is
    // in[2], and data[2] is the first rebuilt row.
    for (std::size_t i = 0; i < r.missing_parts.size(); ++i)
      data[r.missing_parts[i]] = rebuilt_parts[i];

    const std::uint64_t shard_at = RecoveryShardOffset(layout_, r.group);
    for (std::uint64_t o = 0; o < layout_.block_size; o += stripe) {
      const std::size_t len =
          static_cast<std::size_t>(std::min<std::uint64_t>(stripe, layout_.block_size - o));
      for (unsigned row = 0; row < k; ++row) {
        const unsigned source = r.sources[row];
        Status s = source < k
                       ? ReadPart(r.first + source, o, in[row], len)
                       : recovery_.ReadRecovery(source - k, shard_at + o, Bytes(in[row], len));
        if (!s.ok()) return s;
      }
      // Must run before the recovery encoding below, whose input rows include the parts rebuilt
      // here.
      if (!r.missing_parts.empty())
        ec_encode_data(static_cast<int>(len), static_cast<int>(k),
                       static_cast<int>(r.missing_parts.size()), part_tables.data(), in.data(),
                       rebuilt_parts.data());
      if (!r.missing_recovery.empty())
        ec_encode_data(static_cast<int>(len), static_cast<int>(k),
                       static_cast<int>(r.missing_recovery.size()), recovery_tables.data(),
                       data.data(), rebuilt_recovery.data());
      // Padding past a part's real end is computed but not written. A part of 5 bytes with stripes
      // of 4 gets 4 bytes, then 1, then nothing.
      for (std::size_t i = 0; i < r.missing_parts.size(); ++i) {
        const std::uint64_t part = r.first + r.missing_parts[i];
        const std::uint64_t length = PartLength(layout_, part);
        if (o >= length) continue;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, length - o));
        if (Status s = parts_.WritePart(part, o, Bytes(rebuilt_parts[i], n)); !s.ok()) return s;
      }
      // Recovery shards span the full block size, so they are written at full stripe length even
      // where a part is short.
      for (std::size_t i = 0; i < r.missing_recovery.size(); ++i) {
        const auto bytes = Bytes(rebuilt_recovery[i], len);
        if (Status s = recovery_.WriteRecovery(r.missing_recovery[i], shard_at + o, bytes); !s.ok())
          return s;
      }
    }
    return Status::Ok();
  }

 private:
  // The short last part reads as padded with zeros.
  Status ReadPart(std::uint64_t part, std::uint64_t offset, unsigned char* out, std::size_t len) {
    // Coding needs rows of equal length. For a part of 10 bytes, offset 8 and len 4 read 2 bytes
    // and zero 2; at or past the end nothing is read and the whole row is zeroed, which also
    // clears bytes left from an earlier stripe.
    const std::uint64_t length = PartLength(layout_, part);
    const std::size_t n =
        offset < length ? static_cast<std::size_t>(std::min<std::uint64_t>(len, length - offset))
                        : 0;
    if (n > 0) {
      if (Status s = parts_.ReadPart(part, offset, Bytes(out, n)); !s.ok()) return s;
    }
    std::memset(out + n, 0, len - n);
    return Status::Ok();
  }

  const RecoveryLayout& layout_;
  PartIo& parts_;
  RecoveryFileIo& recovery_;
  std::size_t budget_;
  // Grows when a group needs more room and is otherwise reused.
  AlignedBuffer buffer_;
};

}  // namespace

Status RepairShards(const RecoveryLayout& layout, const ShardPresence& presence, PartIo& parts,
                    RecoveryFileIo& recovery, const RepairOptions& options) {
  if (!SizedFor(layout, presence))
    return Invalid("the shards present are not given for this layout");
  const RepairAssessment assessment = AssessRepair(layout, presence);
  // Assessing every group up front means one hopeless group stops the repair before any other
  // group is written. The message names the first such group and counts the rest.
  if (!assessment.Repairable()) {
    const std::uint64_t g = assessment.beyond_repair.front();
    const std::uint64_t first = FirstPartOfGroup(layout, g);
    return Invalid("too much is missing to rebuild parts " + std::to_string(first + 1) + " to " +
                   std::to_string(first + PartsInGroup(layout, g)) + ": " +
                   std::to_string(layout.recovery_count) +
                   " recovery files replace at most as many missing parts and recovery files" +
                   (assessment.beyond_repair.size() > 1
                        ? " (and " + std::to_string(assessment.beyond_repair.size() - 1) +
                              " more groups of parts)"
                        : std::string()));
  }

  GroupRepairer repairer(layout, parts, recovery, options.memory_budget);
  for (std::uint64_t g = 0; g < layout.group_count; ++g) {
    GroupRepair r;
    r.group = g;
    r.first = FirstPartOfGroup(layout, g);
    r.k = PartsInGroup(layout, g);
    // Ascending order matters: Repair stops mapping parts at the first recovery row.
    for (unsigned i = 0; i < r.k; ++i) {
      if (presence.parts[r.first + i])
        r.sources.push_back(i);
      else
        r.missing_parts.push_back(i);
    }
    // Without this option lost recovery shards stay lost, and a group lacking nothing else is
    // skipped.
    if (options.rebuild_recovery) {
      for (unsigned j = 0; j < layout.recovery_count; ++j)
        if (!presence.recovery[j][g]) r.missing_recovery.push_back(j);
    }
    if (r.missing_parts.empty() && r.missing_recovery.empty()) continue;
    // Recovery shards only fill the gap left by lost parts: k = 4 with one part lost reads 3 parts
    // and one recovery shard. With all parts present none is read.
    for (unsigned j = 0; j < layout.recovery_count && r.sources.size() < r.k; ++j)
      if (presence.recovery[j][g]) r.sources.push_back(r.k + j);
    if (Status s = repairer.Repair(r); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace karve
