/*
 * Rebuilds a set's lost parts while its other parts are copied to the output, so that those need
 * not be read a second time. Plan decides whether this can work and hands out nothing when it
 * cannot. A group whose lost parts fit the memory budget is started by BeforePart, fed by Update
 * from the bytes passing by, and completed by FinishGroup; a larger one goes whole through
 * CopyGroup, stripe by stripe. EndsGroup and CopiesGroup tell the caller which call is due. Only
 * one group is held at a time, so parts must come in order.
 */
#include "engine/recovery/rebuild_as_copied.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/recovery/rebuild_io.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"

namespace karve {

struct RebuildAsCopied::State {
  // Held by reference, so the caller's plan must outlive this object.
  const SplitInfo& info;
  RecoveryLayout layout;
  std::map<std::uint64_t, std::vector<unsigned>> missing;  // group: parts' indexes in it
  std::vector<bool> striped;                               // [group]: by CopyGroup
  std::vector<unsigned> recovery;                          // the sound recovery files
  RecoveryReader reader;
  std::unique_ptr<GroupRebuild> group;  // the one being rebuilt
  // Means something only while group is set; FinishGroup compares it to refuse a part of another
  // group.
  std::uint64_t group_number = 0;
  State(const SplitInfo& i, platform::FileServices& fs) : info(i), reader(i, fs) {}
};

RebuildAsCopied::RebuildAsCopied(std::unique_ptr<State> state) : state_(std::move(state)) {}
RebuildAsCopied::~RebuildAsCopied() = default;

Status RebuildAsCopied::Plan(const SplitInfo& info, const PartCheck& lost,
                             platform::FileServices& fs, std::unique_ptr<RebuildAsCopied>* out) {
  out->reset();
  // With problems left off the list, a bad part would pass for a good one and spoil the rebuild,
  // so an incomplete list rules this way out.
  if (!RecoveryAvailable() || lost.unlisted_problems != 0 || lost.problems.empty())
    return Status::Ok();
  auto state = std::make_unique<State>(info, fs);
  if (Status s = LayoutOf(info, &state->layout); !s.ok()) return Status::Ok();
  RecoveryCheck recovery;
  // The one failure passed on to the caller; every other obstacle returns Ok with *out empty.
  if (Status s = CheckRecoveryFiles(info, true, &recovery, nullptr, fs); !s.ok()) return s;
  if (!AssessDamage(info, lost, recovery).repairable) return Status::Ok();
  const RecoveryLayout& layout = state->layout;
  std::vector<bool> bad_recovery(layout.recovery_count, false);
  // Problems count files from 1, the layout from 0: file 1 is entry 0.
  for (const RecoveryFileProblem& r : recovery.problems) bad_recovery[r.number - 1] = true;
  for (unsigned j = 0; j < layout.recovery_count; ++j)
    if (!bad_recovery[j]) state->recovery.push_back(j);
  std::vector<bool> lost_parts(layout.part_count, false);
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    // Stops a number outside the set before it is used as an index below.
    if (part >= layout.part_count) return Status::Ok();
    lost_parts[part] = true;
    const PartPlace place = PlaceOfPart(layout, part);
    state->missing[place.group].push_back(place.index);
  }
  state->striped.assign(layout.group_count, false);
  for (const auto& [group, missing] : state->missing) {
    // Each lost part of a group needs a sound recovery shard of its own.
    if (missing.size() > state->recovery.size()) return Status::Ok();
    // Dividing the budget avoids a product that could overflow. With a budget of 1000 and 3 lost
    // parts the limit is 333: a block of 333 stays in memory, one of 334 is striped. No entry is
    // empty, so the divisor is at least 1.
    state->striped[group] = layout.block_size > kRecoveryMemoryBudget / missing.size();
  }
  // NextCopied reads both the state and lost_, so the first copied part can be worked out only
  // once both are in place.
  out->reset(new RebuildAsCopied(std::move(state)));
  (*out)->lost_ = std::move(lost_parts);
  (*out)->part_ = (*out)->NextCopied(0);
  return Status::Ok();
}

// True at the last part of a group rebuilt in memory, lost or not: the point where FinishGroup is
// due.
bool RebuildAsCopied::EndsGroup(std::uint64_t part) const {
  const RecoveryLayout& layout = state_->layout;
  const PartPlace place = PlaceOfPart(layout, part);
  return place.index + 1 == PartsInGroup(layout, place.group) &&
         state_->missing.count(place.group) && !state_->striped[place.group];
}

// True only at a group's first part, as one CopyGroup call handles the whole group. Only groups
// with lost parts are ever marked striped.
bool RebuildAsCopied::CopiesGroup(std::uint64_t part) const {
  const PartPlace place = PlaceOfPart(state_->layout, part);
  return place.index == 0 && state_->striped[place.group];
}

namespace {

// A group's parts as the coder reads them, stripe by stripe: each stripe
// read from its part is written into its place in the output, hashed and
// counted, and so is each rebuilt one.
class CopyThroughIo final : public PartIo {
 public:
  CopyThroughIo(const SplitInfo& info, const RecoveryLayout& layout, std::uint64_t first,
                unsigned k, platform::FileHandle output, const std::filesystem::path& output_path,
                ProgressCount& run, platform::FileServices& fs)
      : run_(run),
        info_(info),
        first_(first),
        reader_(info, layout, fs),
        hashes_(k),
        output_(output),
        output_path_(output_path),
        fs_(fs) {}
  Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) override {
    if (Status s = reader_.Read(part, offset, out); !s.ok()) {
      // Lets CopyGroup tell a source part that cannot be read from a failed write or a cancelled
      // run.
      read_failed_ = true;
      return s;
    }
    // What the coder reads as input is also the copy of that part, so it takes the same path to
    // the output as a rebuilt stripe.
    return WritePart(part, offset, out);
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    // The hash depends on order: a part's stripes must come from its start to its end, each once,
    // though stripes of different parts may mix.
    hashes_[part - first_].Update(data.data(), data.size());
    // Parts lie a full block apart: with blocks of 1000 bytes, offset 200 of part index 3 lands at
    // 3200.
    if (Status s =
            WriteBytesAt(fs_, output_, part * info_.ullBlockSize + offset, data, output_path_);
        !s.ok())
      return s;
    if (!run_.Advance(data.size())) return CancelledStatus(output_path_);
    return Status::Ok();
  }
  Hash128 Digest(unsigned index) const { return hashes_[index].Digest(); }
  bool read_failed() const { return read_failed_; }

 private:
  ProgressCount& run_;
  const SplitInfo& info_;
  std::uint64_t first_;
  PartReader reader_;
  std::vector<Hasher> hashes_;
  platform::FileHandle output_;
  const std::filesystem::path& output_path_;
  platform::FileServices& fs_;
  bool read_failed_ = false;
};

}  // namespace

Status RebuildAsCopied::CopyGroup(std::uint64_t part, platform::FileHandle output,
                                  const std::filesystem::path& output_path, ProgressCount& run,
                                  std::vector<std::int32_t>* rebuilt, std::uint64_t* parts,
                                  bool* damaged) {
  State& s = *state_;
  const std::uint64_t group = PlaceOfPart(s.layout, part).group;
  const std::uint64_t first = FirstPartOfGroup(s.layout, group);
  const unsigned k = PartsInGroup(s.layout, group);
  *parts = k;
  ShardPresence presence = AllShardsPresent(s.layout);
  const auto lost_here = s.missing.find(group);
  if (lost_here == s.missing.end())
    return Status::Named(StatusKind::kInvalidData, output_path, "no part of this group is lost");
  const std::vector<unsigned>& missing = lost_here->second;
  // Lost parts of other groups stay marked present, as io has hashes for this group's k parts only
  // and must not be handed any other.
  for (unsigned i : missing) presence.parts[first + i] = false;
  std::vector<bool> sound(s.layout.recovery_count, false);
  for (unsigned j : s.recovery) sound[j] = true;
  // A recovery file that is not sound is marked absent in all groups, so that none of its shards
  // is used as a source.
  for (unsigned j = 0; j < s.layout.recovery_count; ++j)
    if (!sound[j]) presence.recovery[j].assign(s.layout.group_count, false);
  CopyThroughIo io(s.info, s.layout, first, k, output, output_path, run, s.reader.fs());
  RepairOptions repair;
  // The recovery files marked absent above are to be left out, not written anew.
  repair.rebuild_recovery = false;
  if (Status st = RepairShards(s.layout, presence, io, s.reader, repair); !st.ok()) {
    *damaged = io.read_failed();
    return st;
  }
  // The parts that were there first: one that does not match made the
  // rebuilt ones wrong too.
  std::vector<bool> lost(k, false);
  for (unsigned i : missing) lost[i] = true;
  // With k = 4 and part 2 lost, the order is 0, 1, 3, then 2. All these bytes are in the output
  // already, so a mismatch is found after the write, and a failure means the output holds bytes
  // that did not check out.
  for (const bool rebuilt_ones : {false, true}) {
    for (unsigned i = 0; i < k; ++i) {
      if (lost[i] != rebuilt_ones) continue;
      const std::uint64_t number = first + i;
      Hash128 want;
      if (Status st = s.info.checksums.parts.Get(number, &want); !st.ok()) return st;
      if (io.Digest(i) == want) continue;
      const auto path = PartPath(s.reader.fs(), s.info, number);
      if (rebuilt_ones)
        return Status::Named(StatusKind::kChecksum, path,
                             "the part rebuilt from the recovery files does not match the index");
      *damaged = true;
      return Status::Named(StatusKind::kChecksum, path, "checksum mismatch");
    }
  }
  // Reached only when all k parts match, so a failed group adds nothing to the list. Numbers in it
  // count from 1.
  for (unsigned i = 0; i < k; ++i)
    if (lost[i]) rebuilt->push_back(static_cast<std::int32_t>(first + i + 1));
  return Status::Ok();
}

Status RebuildAsCopied::BeforePart(std::uint64_t part) {
  State& s = *state_;
  const PartPlace place = PlaceOfPart(s.layout, part);
  const auto it = s.missing.find(place.group);
  // Must be called for a group's first part even when that part is itself lost, and before Update
  // gets any byte of the group; for other parts it does nothing.
  if (place.index != 0 || it == s.missing.end() || s.striped[place.group]) return Status::Ok();
  s.group_number = place.group;
  return GroupRebuild::Start(s.layout, place.group, it->second, s.recovery, &s.group);
}

// Nothing in the data says which part it belongs to, so the calls must bring exactly the bytes of
// the parts NextCopied steps through, in order. How they are cut does not matter: at offset 80 of
// a part of 100 bytes, a call with 50 gives 20 to that part and 30 to the next.
void RebuildAsCopied::Update(const std::byte* data, std::size_t length) {
  State& s = *state_;
  while (length > 0) {
    const std::uint64_t part_length = PartLength(s.layout, part_);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, part_length - offset_));
    const PartPlace place = PlaceOfPart(s.layout, part_);
    // A group with lost parts has its rebuild started before its first
    // part's copy, and finished only after its last byte came by.
    if (s.missing.count(place.group)) s.group->AddPart(place.index, offset_, {data, n});
    if (next_ != nullptr) next_->Update(data, n);
    data += n;
    length -= n;
    offset_ += n;
    if (offset_ == part_length) {
      offset_ = 0;
      // Lost parts and striped groups do not come through here, so the position jumps over them.
      part_ = NextCopied(part_ + 1);
    }
  }
}

// With part 2 lost and parts 4 to 7 in a striped group, 1 is followed by 3 and 3 by 8. Returns the
// part count when none is left.
std::uint64_t RebuildAsCopied::NextCopied(std::uint64_t part) const {
  const State& s = *state_;
  while (part < s.layout.part_count &&
         (lost_[part] || s.striped[PlaceOfPart(s.layout, part).group]))
    ++part;
  return part;
}

Status RebuildAsCopied::FinishGroup(std::uint64_t part, platform::FileHandle output,
                                    const std::filesystem::path& output_path, ProgressCount& run,
                                    std::vector<std::int32_t>* rebuilt) {
  State& s = *state_;
  const PartPlace place = PlaceOfPart(s.layout, part);
  // Catches a call without BeforePart, or a second one for a group already finished.
  if (!s.group || s.group_number != place.group)
    return Status::Named(StatusKind::kInvalidData, output_path, "no group is being rebuilt");
  if (Status st = s.group->Finish(s.reader); !st.ok()) return st;
  const auto lost_here = s.missing.find(place.group);
  if (lost_here == s.missing.end())
    return Status::Named(StatusKind::kInvalidData, output_path, "no part of this group is lost");
  const std::vector<unsigned>& missing = lost_here->second;
  const std::uint64_t first = FirstPartOfGroup(s.layout, place.group);
  for (std::size_t m = 0; m < missing.size(); ++m) {
    const std::uint64_t number = first + missing[m];
    // BeforePart gave this same list to the rebuild, so its m-th result belongs to missing[m].
    const std::span<const std::byte> bytes = s.group->Part(m);
    Hash128 want;
    if (Status st = s.info.checksums.parts.Get(number, &want); !st.ok()) return st;
    // The bytes written are the ones checked.
    if (HashBytes(bytes.data(), bytes.size()) != want)
      return Status::Named(StatusKind::kChecksum, PartPath(s.reader.fs(), s.info, number),
                           "the part rebuilt from the recovery files does not match the index");
    if (Status st =
            WriteBytesAt(s.reader.fs(), output, number * s.info.ullBlockSize, bytes, output_path);
        !st.ok())
      return st;
    // Listed as soon as it is written, so parts done before a later failure or a cancelled run
    // stay in the list.
    rebuilt->push_back(static_cast<std::int32_t>(number + 1));
    if (!run.Advance(bytes.size())) return CancelledStatus(output_path);
  }
  // Frees the group's memory before the next one starts.
  s.group.reset();
  return Status::Ok();
}

}  // namespace karve
