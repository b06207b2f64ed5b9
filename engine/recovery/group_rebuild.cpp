/*
 * Recovers the lost parts of one group with an erasure code, holding only the lost blocks in
 * memory and not the surviving ones. Start works out the coefficients that express each missing
 * part through k surviving shards, and clears one output block per missing part. AddPart and
 * Finish then fold the present parts and the recovery shards into those blocks as running XOR
 * sums, so pieces may come in any order but each byte must be added exactly once. Part gives
 * finished data only after every present part has been added and Finish has returned ok.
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

struct GroupRebuild::State {
  RecoveryLayout layout;
  std::uint64_t group = 0;
  unsigned k = 0;
  std::vector<unsigned> missing;
  std::vector<unsigned> recovery;  // the d recovery files read
  std::vector<int> column;         // a present part's column in `tables`; -1: missing
  std::vector<unsigned char> tables;
  AlignedBuffer parts;  // the missing parts, one block each
  std::vector<unsigned char*> rebuilt;

  // Folds one piece of a source shard into the same byte range of every rebuilt block. The
  // const_cast is there for the library's signature; the source is only read.
  void Add(unsigned col, std::uint64_t offset, const std::byte* data, std::size_t length) {
    std::vector<unsigned char*> at(rebuilt.size());
    for (std::size_t m = 0; m < rebuilt.size(); ++m) at[m] = rebuilt[m] + offset;
    ec_encode_data_update(static_cast<int>(length), static_cast<int>(k),
                          static_cast<int>(missing.size()), static_cast<int>(col), tables.data(),
                          const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(data)),
                          at.data());
  }
};

GroupRebuild::GroupRebuild() : state_(std::make_unique<State>()) {}
GroupRebuild::~GroupRebuild() = default;

Status GroupRebuild::Start(const RecoveryLayout& layout, std::uint64_t group,
                           const std::vector<unsigned>& missing,
                           const std::vector<unsigned>& recovery,
                           std::unique_ptr<GroupRebuild>* out, std::size_t memory_budget) {
  const unsigned k = PartsInGroup(layout, group);
  const std::size_t d = missing.size();
  if (d == 0 || d > recovery.size() || d > k)
    return Invalid("group " + std::to_string(group + 1) + " has " + std::to_string(d) +
                   " parts to rebuild from " + std::to_string(recovery.size()) +
                   " recovery shards");
  // Dividing the budget, rather than multiplying block_size by d, keeps the test from overflowing.
  if (layout.block_size > memory_budget / d)
    return Invalid("the parts to rebuild exceed the memory budget");
  std::unique_ptr<GroupRebuild> made(new GroupRebuild());
  State& s = *made->state_;
  s.layout = layout;
  s.group = group;
  s.k = k;
  s.missing = missing;
  // Exactly d recovery shards complete the k sources; further ones offered are ignored.
  s.recovery.assign(recovery.begin(), recovery.begin() + static_cast<std::ptrdiff_t>(d));
  s.column.assign(k, -1);
  std::vector<unsigned> sources;
  // With k = 4 and missing {1, 3}, column becomes {0, -1, 1, -1} and sources {0, 2}; recovery
  // shards 0 and 2 then append 4 and 6. Out of order, as {3, 1}, only 3 is matched, so three
  // sources remain and the count check below refuses the list.
  for (unsigned i = 0, m = 0; i < k; ++i) {
    if (m < d && missing[m] == i) {
      ++m;
      continue;
    }
    s.column[i] = static_cast<int>(sources.size());
    sources.push_back(i);
  }
  if (sources.size() + d != k) return Invalid("the missing parts are not in the group, in order");
  for (unsigned j : s.recovery) sources.push_back(k + j);
  std::vector<unsigned char> rows;
  if (!RebuildRows(CodeMatrix(k, layout.recovery_count), k, sources, missing, rows))
    return Invalid("the shards of group " + std::to_string(group + 1) +
                   " do not determine its parts");
  s.tables = Tables(k, static_cast<unsigned>(d), rows.data());
  const std::size_t block = static_cast<std::size_t>(layout.block_size);
  s.parts = AlignedBuffer(block * d);
  // The updates XOR into these blocks, so they must start at zero.
  s.parts.Zero();
  for (std::size_t m = 0; m < d; ++m) s.rebuilt.push_back(s.parts.data() + m * block);
  *out = std::move(made);
  return Status::Ok();
}

// Bytes of a short part past its end need not be added, since zeros leave the sums unchanged.
void GroupRebuild::AddPart(unsigned index, std::uint64_t offset, std::span<const std::byte> data) {
  State& s = *state_;
  if (index >= s.k || s.column[index] < 0 || data.empty()) return;
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min(kMaxStripe, data.size() - done);
    s.Add(static_cast<unsigned>(s.column[index]), offset + done, data.data() + done, n);
    done += n;
  }
}

// Call it once: a second pass would XOR the same shards out again. After a failed read the blocks
// hold partial sums.
Status GroupRebuild::Finish(RecoveryFileIo& recovery) {
  State& s = *state_;
  const unsigned present = s.k - static_cast<unsigned>(s.missing.size());
  const std::size_t stripe = StripeFor(kMaxStripe, 1, s.layout.block_size);
  AlignedBuffer buffer(stripe);
  const std::uint64_t at = RecoveryShardOffset(s.layout, s.group);
  for (std::size_t r = 0; r < s.recovery.size(); ++r) {
    for (std::uint64_t o = 0; o < s.layout.block_size; o += stripe) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(stripe, s.layout.block_size - o));
      if (Status st = recovery.ReadRecovery(s.recovery[r], at + o, Bytes(buffer.data(), n));
          !st.ok())
        return st;
      // Recovery columns follow the present ones, as in Start's sources: with k = 4 and two
      // missing, they are 2 and 3.
      s.Add(present + static_cast<unsigned>(r), o,
            reinterpret_cast<const std::byte*>(buffer.data()), n);
    }
  }
  return Status::Ok();
}

// Takes a position in the missing list, not an index in the group. The view points into this
// object's own buffer and is cut to the part's real length, leaving out the block's padding.
std::span<const std::byte> GroupRebuild::Part(std::size_t m) const {
  const State& s = *state_;
  const std::uint64_t part = FirstPartOfGroup(s.layout, s.group) + s.missing[m];
  return {reinterpret_cast<const std::byte*>(s.rebuilt[m]),
          static_cast<std::size_t>(PartLength(s.layout, part))};
}

}  // namespace karve
