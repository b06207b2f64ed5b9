/*
 * Rebuilds lost parts into temporary files that the result object owns, and succeeds only once
 * each has been read back and hashed. The recovery files are checked first, so that damage beyond
 * repair ends the run before a file is created. RepairShards then pulls present shards through the
 * two readers and writes through InPlaceIo, which finds each lost part's file by its 0-based
 * number. After a failure the files made so far remain in `out` until it is destroyed.
 */
#include "engine/recovery/rebuilt_parts.h"

#include <random>
#include <string>
#include <vector>

#include "engine/index/set_names.h"
#include "engine/io/read_range.h"
#include "engine/recovery/rebuild_io.h"
#include "engine/recovery/repair_set.h"

namespace karve {

Status RebuildLostParts(const SplitInfo& info, const IndexChecksums& sums, const PartCheck& lost,
                        const std::filesystem::path& folder, platform::FileServices& fs,
                        RebuiltParts* out) {
  if (!RecoveryAvailable()) return NoRebuildInThisBuild(sums);
  RecoveryCheck recovery;
  if (Status s = CheckRecoveryFiles(info, sums, true, &recovery, nullptr, fs); !s.ok()) return s;
  const SetDamage damage = AssessDamage(sums, lost, recovery);
  if (!damage.repairable) {
    const PartProblem& first = lost.problems.front();
    return Status::Failure(
        first.code, first.path,
        std::string(PartProblemText(first.state)) + "; " + NotRepairableText(damage));
  }
  RecoveryLayout layout;
  if (Status s = LayoutOf(info, sums, &layout); !s.ok()) return s;
  // Names no other run takes: the set's own name would clash with a run on
  // a set of the same name elsewhere.
  std::random_device random;
  // One tag serves the whole run; the part number in the name keeps its files apart.
  const std::string tag = std::to_string(random()) + "-" + std::to_string(random());
  std::map<std::uint64_t, WriteTarget> out_parts;
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    const auto path = folder / ("karve-" + tag + "-" + std::to_string(p.number) + kTemporarySuffix);
    // The map slot takes the file before Create runs, so `out` owns it on every failure path
    // below.
    auto& file = out->files[p.number];
    file = std::make_unique<TemporaryFile>(fs, path);
    if (!file->Create(platform::kDefaultPermissions))
      return Status::Failure(fs.LastError(), path, "cannot create a file for a rebuilt part");
    // Read through its handle only: without its name, a kill leaves nothing.
    file->Unname();
    // Sized to the part, not to the block: for 10 bytes in blocks of 4, part 2 (from 0) gets 2
    // bytes.
    if (!fs.SetLength(file->get(), PartLength(layout, part)))
      return Status::Failure(fs.LastError(), path, "cannot give the file its size");
    // The target borrows the handle and a pointer to the path. Both stay valid because the
    // TemporaryFile lives on the heap and does not move when the map grows.
    out_parts[part] = {file->get(), &file->path()};
  }
  PartReader part_reader(info, sums, layout, fs);
  RecoveryReader recovery_reader(info, sums, fs);
  // No recovery file is given a target, so a write to one would fail; the option below keeps the
  // coder from trying.
  InPlaceIo io(part_reader, recovery_reader, out_parts, {}, fs);
  RepairOptions repair;
  repair.rebuild_recovery = false;
  // The one `io` object serves as both the parts' and the recovery files' side.
  if (Status s = RepairShards(layout, PresenceOf(layout, lost, recovery), io, io, repair); !s.ok())
    return s;
  std::vector<std::byte> buffer(kReadChunk);
  // The coder does not verify the shards it reads, so its output is proved here. Hashing what the
  // file gives back, rather than the coder's buffers, also covers the writing.
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    const auto rebuilt = out->files.find(p.number);
    if (rebuilt == out->files.end() || !rebuilt->second)
      return Status::Named(StatusKind::kInvalidData, p.path, "this part was not rebuilt");
    const TemporaryFile& file = *rebuilt->second;
    Hash128 want;
    Hash128 got;
    if (Status s = sums.parts.Get(part, &want); !s.ok()) return s;
    if (Status s = HashRange(fs, file.get(), 0, PartLength(layout, part), buffer, file.path(),
                             "cannot read the file back", &got);
        !s.ok())
      return s;
    if (got != want)
      return Status::Named(StatusKind::kChecksum, p.path,
                           "the part rebuilt from the recovery files does not match the index");
  }
  return Status::Ok();
}

}  // namespace karve
