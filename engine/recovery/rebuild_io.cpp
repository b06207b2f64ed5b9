/*
 * Serves the bytes a rebuild's coder asks for and turns an index and its check findings into what
 * the coder takes: a layout and a map of usable shards. Both readers open a file on its first read
 * and keep the handle in a map, so the many stripe reads of one file share a single open. Reads
 * give their own offset, so stripes may be asked for in any order.
 */
#include "engine/recovery/rebuild_io.h"

#include <algorithm>
#include <utility>

namespace karve {

Status NoRebuildInThisBuild(const SplitInfo& info) {
  return Status::Named(StatusKind::kInvalidData, info.strIndexPath, kNoRecoveryRebuildText);
}

Status LayoutOf(const SplitInfo& info, RecoveryLayout* layout) {
  const RecoveryPlan& plan = info.checksums.recovery;
  // The planner's own reason is dropped for one that names the index file, since its numbers are
  // what did not fit.
  if (Status s = PlanRecovery(info.ullTotalSize, info.ullBlockSize, PartsWithData(info), plan.count,
                              *layout);
      !s.ok()) {
    return Status::Named(StatusKind::kInvalidData, info.strIndexPath,
                         "the index's recovery plan does not fit its numbers");
  }
  return Status::Ok();
}

std::filesystem::path PartPath(platform::FileServices& fs, const SplitInfo& info,
                               std::uint64_t part) {
  return FindPartPath(fs, info, static_cast<std::int32_t>(part + 1));
}

// Starts from everything present and strikes out what the checks found. Problem numbers count from
// 1 and the vectors from 0, so part number 5 clears parts[4].
ShardPresence PresenceOf(const RecoveryLayout& layout, const PartCheck& parts,
                         const RecoveryCheck& recovery) {
  ShardPresence presence = AllShardsPresent(layout);
  for (const PartProblem& p : parts.problems)
    presence.parts[static_cast<std::size_t>(p.number - 1)] = false;
  // One problem in a recovery file gives up its shard in every group, not just in the damaged
  // region.
  for (const RecoveryFileProblem& r : recovery.problems)
    std::fill(presence.recovery[r.number - 1].begin(), presence.recovery[r.number - 1].end(),
              false);
  return presence;
}

Status PartReader::Read(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) {
  const std::uint64_t group = PlaceOfPart(layout_, part).group;
  // A read from another group closes all the handles held, so callers should finish one group
  // before the next. group_ starts as all ones, which makes the first read take this branch on an
  // empty map.
  if (group != group_) {
    open_.clear();
    group_ = group;
  }
  auto it = open_.find(part);
  if (it == open_.end()) {
    platform::ScopedFile file(fs_, fs_.OpenForRead(PartPath(fs_, info_, part)));
    if (!file.valid())
      return Status::Failure(fs_.LastError(), PartPath(fs_, info_, part),
                             "cannot open the part file");
    it = open_.emplace(part, std::move(file)).first;
  }
  if (!fs_.ReadAt(it->second.get(), offset, out.data(), out.size()))
    return Status::Failure(fs_.LastError(), PartPath(fs_, info_, part),
                           "cannot read the part file");
  return Status::Ok();
}

// `file` counts from 0 while the files are numbered from 1. Handles stay open for the reader's
// life, at most one per recovery file.
Status RecoveryReader::Read(unsigned file, std::uint64_t offset, std::span<std::byte> out) {
  const auto path = FindRecoveryPath(fs_, info_, file + 1);
  auto it = open_.find(file);
  if (it == open_.end()) {
    platform::ScopedFile f(fs_, fs_.OpenForRead(path));
    if (!f.valid()) return Status::Failure(fs_.LastError(), path, "cannot open the recovery file");
    it = open_.emplace(file, std::move(f)).first;
  }
  if (!fs_.ReadAt(it->second.get(), offset, out.data(), out.size()))
    return Status::Failure(fs_.LastError(), path, "cannot read the recovery file");
  return Status::Ok();
}

}  // namespace karve
