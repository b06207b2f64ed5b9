#include "engine/recovery/repair_set.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/guarded_run.h"
#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "engine/io/output_names.h"
#include "engine/io/part_check.h"
#include "engine/io/read_range.h"
#include "engine/io/set_lock.h"
#include "engine/io/temporary_file.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/rebuild_io.h"
#include "engine/recovery/recovery_code.h"
#include "engine/io/finish_commit.h"
#include "engine/io/copy_loop.h"
#include "engine/io/window_copy.h"

namespace karve {

// With 5 shards lost in the worst group and 2 files short, this reads "5 damaged in one group, 2
// more recovery files would be needed: not repairable"; a shortage of exactly 1 says "file".
std::string NotRepairableText(const SetDamage& damage) {
  const std::string more = std::to_string(damage.more_needed) + " more recovery " +
                           (damage.more_needed == 1 ? "file" : "files") + " would be needed";
  return std::to_string(damage.worst_lost) + " damaged in one group, " + more + ": not repairable";
}

// Looks at the files to be rebuilt, parts before recovery files, and stops at the first folder in
// the way. RepairFiles calls it before it creates a temporary file, so a refusal leaves nothing to
// undo.
Status RepairBlocker(platform::FileServices& fs, const PartCheck& parts,
                     const RecoveryCheck& recovery) {
  constexpr char kWhat[] = "a folder stands where the rebuilt file belongs";
  for (const PartProblem& p : parts.problems)
    if (Status s = RefuseFolderAt(fs, p.path, kWhat); !s.ok()) return s;
  for (const RecoveryFileProblem& r : recovery.problems)
    if (Status s = RefuseFolderAt(fs, r.path, kWhat); !s.ok()) return s;
  return Status::Ok();
}

namespace {

// One file being rebuilt under its temporary name.
struct Rebuilt {
  // A WriteTarget may point at this path, so the object must keep its address while the coder
  // runs.
  std::filesystem::path final_path;
  std::filesystem::path temp_path;
  std::uint64_t length = 0;
  Hash128 want;
  TemporaryFile file;     // removed unless it took its name
  bool check = true;      // against `want`
  bool recovery = false;  // a recovery file: it keeps a copy of the index
};

// One repair in place, in steps: each missing, damaged or overlong file made
// anew under its temporary name, the lost shards rebuilt into them, the
// index's copy put back into the recovery files, every file checked and
// synced, then named. Every file made goes with the object unless it took
// its name.
class InPlaceRepair {
 public:
  InPlaceRepair(const SplitInfo& info, const IndexChecksums& sums, platform::FileServices& fs,
                const RepairSetOptions& options)
      : info_(info), sums_(sums), fs_(fs), options_(options) {}

  // Files for the findings: overlong ones cut to their length, lost ones
  // made at theirs (from `layout`, which only a rebuild needs).
  Status MakeFiles(const PartCheck& parts, const RecoveryCheck& recovery,
                   const RecoveryLayout& layout) {
    permissions_ =
        SetPermissions(fs_, platform::ScopedFile(fs_, fs_.OpenForRead(sums_.index_path)).get());
    const std::uint32_t part_permissions = SurvivingPartPermissions(parts);
    for (const PartProblem& p : parts.past_end) {
      Hash128 want;
      if (sums_.present)
        if (Status s = sums_.parts.Get(p.number - 1, &want); !s.ok()) return s;
      if (Status s = Cut(p.path, p.need, want); !s.ok()) return s;
      files_.back()->check = sums_.present;  // an index without them has nothing to say
    }
    for (const RecoveryFileProblem& r : recovery.past_end) {
      if (Status s = Cut(r.path, r.need, sums_.recovery.hashes[r.number - 1]); !s.ok()) return s;
      files_.back()->recovery = true;
    }
    for (const PartProblem& p : parts.problems) {
      const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
      Hash128 want;
      if (Status s = sums_.parts.Get(part, &want); !s.ok()) return s;
      if (Status s = Make(p.path, PartLength(layout, part), want, part_permissions); !s.ok())
        return s;
      out_parts_[part] = {files_.back()->file.get(), &files_.back()->final_path};
    }
    for (const RecoveryFileProblem& r : recovery.problems) {
      if (Status s = Make(r.path, layout.recovery_file_size, sums_.recovery.hashes[r.number - 1],
                          permissions_);
          !s.ok())
        return s;
      out_recovery_[r.number - 1] = {files_.back()->file.get(), &files_.back()->final_path};
      files_.back()->recovery = true;
    }
    return Status::Ok();
  }

  // The lost shards, from the set's present files into the files made.
  Status RebuildShards(const RecoveryLayout& layout, const PartCheck& parts,
                       const RecoveryCheck& recovery) {
    PartReader part_reader(info_, sums_, layout, fs_);
    RecoveryReader recovery_reader(info_, sums_, fs_);
    InPlaceIo io(part_reader, recovery_reader, out_parts_, out_recovery_, fs_);
    RepairOptions repair;
    repair.rebuild_recovery = !out_recovery_.empty();
    return RepairShards(layout, PresenceOf(layout, parts, recovery), io, io, repair);
  }

  // A recovery file written anew keeps the index's copy past its shards, as
  // a split writes it.
  Status WriteIndexCopies() {
    std::vector<std::byte> index_bytes;
    for (auto& r : files_) {
      if (!r->recovery) continue;
      if (index_bytes.empty())
        if (Status s = EncodeIndexFile(info_, sums_, &index_bytes); !s.ok()) return s;
      if (Status s = WriteIndexCopy(fs_, r->file.get(), r->length, index_bytes, r->final_path);
          !s.ok())
        return s;
    }
    return Status::Ok();
  }

  // Every file made as it lies on the disk, against the index, and synced.
  // One that does not match (a recovery file's hash that was never its own)
  // stays out, noted in *mismatch, and the others still take their places.
  Status CheckFiles(ProgressObserver* progress, Status* mismatch) {
    ProgressCount run(progress, 0);
    std::vector<std::byte> buffer(kReadChunk);
    for (auto& r : files_) {
      Hash128 got;
      if (Status s = HashRange(fs_, r->file.get(), 0, r->length, buffer, r->final_path,
                               "cannot read the file back", &got);
          !s.ok())
        return s;
      if (r->check && got != r->want) {
        if (mismatch->ok())
          *mismatch = Status::Named(StatusKind::kChecksum, r->final_path,
                                    "the rebuilt file does not match the index");
        continue;
      }
      if (options_.durable && !fs_.SyncData(r->file.get()))
        return Status::Failure(fs_.LastError(), r->final_path, "cannot write the file to the disk");
      if (!run.Advance(0)) return CancelledStatus(r->final_path);
      good_.push_back(r.get());
    }
    return Status::Ok();
  }

  // The good files take their names, listed in *rebuilt as they do, and the
  // folder is synced. The ones named are good files in their place also
  // when a later one fails.
  Status NameFiles(std::vector<std::filesystem::path>* rebuilt) {
    for (Rebuilt* r : good_) {
      r->file.Close();
      if (!r->file.Rename(r->final_path))
        return Status::Failure(fs_.LastError(), r->final_path, "cannot give the file its name");
      rebuilt->push_back(r->final_path);
    }
    const std::filesystem::path folder = NamedFolderOf(info_.strFilePath);
    if (options_.durable && !good_.empty() && !fs_.SyncFolder(folder))
      return Status::Failure(fs_.LastError(), folder, "cannot write the folder to the disk");
    return Status::Ok();
  }

 private:
  // A rebuilt part is one of its siblings: it takes the bits of the first
  // part that survived (its owner may have changed them since the split),
  // the index's where none did.
  std::uint32_t SurvivingPartPermissions(const PartCheck& parts) {
    // Problems are listed in part order: the first number missing from the
    // list is a part that was found sound.
    std::int32_t n = 1;
    for (const PartProblem& p : parts.problems) {
      if (p.number != n) break;
      ++n;
    }
    if (static_cast<std::uint64_t>(n) > parts.parts_needed) return permissions_;
    const platform::ScopedFile sibling(fs_, fs_.OpenForRead(FindPartPath(fs_, info_, sums_, n)));
    std::uint32_t bits = 0;
    if (!sibling.valid() || !fs_.GetPermissions(sibling.get(), &bits)) return permissions_;
    return bits;
  }

  Status Make(const std::filesystem::path& final_path, std::uint64_t length, Hash128 want,
              std::uint32_t permissions) {
    const auto temp_path = TemporaryPathFor(final_path);
    std::unique_ptr<Rebuilt> r(
        new Rebuilt{final_path, temp_path, length, want, TemporaryFile(fs_, temp_path)});
    if (!r->file.Create(permissions))
      return Status::Failure(fs_.LastError(), r->temp_path, "cannot create the file");
    files_.push_back(std::move(r));
    if (!fs_.SetLength(files_.back()->file.get(), length))
      return Status::Failure(fs_.LastError(), final_path, "cannot give the file its size");
    return Status::Ok();
  }

  // A sound file with bytes past its end: its own first bytes, copied under
  // the temporary name, checked and renamed over it as a rebuilt file is.
  Status Cut(const std::filesystem::path& path, std::uint64_t need, Hash128 want) {
    if (Status made = Make(path, need, want, permissions_); !made.ok()) return made;
    const OpenedSetFile from = OpenSetFile(fs_, path, need);
    if (from.state != PartState::kOk)
      return Status::Failure(from.code, path, "cannot read the file");
    WindowCopy copy(fs_, from.file.get(), files_.back()->file.get());
    const CopySides sides{path,
                          FailureSite::kPlain,
                          "cannot read the file",
                          files_.back()->temp_path,
                          FailureSite::kPlain,
                          "cannot write the file"};
    ProgressCount uncounted(nullptr, 0);
    return CopyWindows(copy, 0, 0, need, nullptr, uncounted, sides);
  }

  const SplitInfo& info_;
  const IndexChecksums& sums_;
  platform::FileServices& fs_;
  const RepairSetOptions& options_;
  std::uint32_t permissions_ = 0;
  std::vector<std::unique_ptr<Rebuilt>> files_;
  std::map<std::uint64_t, WriteTarget> out_parts_;
  std::map<unsigned, WriteTarget> out_recovery_;
  std::vector<Rebuilt*> good_;
};

// Whether the findings can be repaired here: the coder built in, few enough
// losses, no folder in the way. *damage says what they are.
Status CheckRepairable(const IndexChecksums& sums, const PartCheck& parts,
                       const RecoveryCheck& recovery, platform::FileServices& fs,
                       SetDamage* damage) {
  *damage = AssessDamage(sums, parts, recovery);
  if (damage->any() && !RecoveryAvailable()) return NoRebuildInThisBuild(sums);
  if (damage->any() && !damage->repairable)
    return Status::Named(StatusKind::kInvalidData, sums.index_path, NotRepairableText(*damage));
  return RepairBlocker(fs, parts, recovery);
}

Status RepairFiles(const SplitInfo& info, const IndexChecksums& sums, const PartCheck& parts,
                   const RecoveryCheck& recovery, ProgressObserver* progress,
                   platform::FileServices& fs, const RepairSetOptions& options,
                   std::vector<std::filesystem::path>* rebuilt) {
  SetDamage damage;
  if (Status s = CheckRepairable(sums, parts, recovery, fs, &damage); !s.ok()) return s;
  const bool rebuild = damage.any();
  if (!rebuild && parts.past_end.empty() && recovery.past_end.empty()) return Status::Ok();
  RecoveryLayout layout;
  if (rebuild)
    if (Status s = LayoutOf(info, sums, &layout); !s.ok()) return s;
  InPlaceRepair repair(info, sums, fs, options);
  if (Status s = repair.MakeFiles(parts, recovery, layout); !s.ok()) return s;
  if (rebuild)
    if (Status s = repair.RebuildShards(layout, parts, recovery); !s.ok()) return s;
  if (Status s = repair.WriteIndexCopies(); !s.ok()) return s;
  Status mismatch;
  if (Status s = repair.CheckFiles(progress, &mismatch); !s.ok()) return s;
  if (Status s = repair.NameFiles(rebuilt); !s.ok()) return s;
  return mismatch;
}

}  // namespace

Status RepairSet(const SplitInfo& info, const IndexChecksums& sums, const PartCheck& parts,
                 const RecoveryCheck& recovery, ProgressObserver* progress,
                 platform::FileServices& fs, const RepairSetOptions& options,
                 std::vector<std::filesystem::path>* rebuilt) {
  return GuardedRun(sums.index_path, "the repair", [&] {
    SetLock lock(fs, info.strFilePath);
    if (Status s = lock.Take(progress, options.wait_for_set); !s.ok()) return s;
    if (Status s = FinishCommit(fs, sums.index_path); !s.ok()) return s;
    // Findings made while a commit stood cut short name files that finishing
    // it has since renamed: the set is checked again, as it now stands.
    if (sums.committing) {
      return Status::Named(
          StatusKind::kChanged, sums.index_path,
          "the set's commit was finished after it was checked; nothing was repaired");
    }
    // The findings are of the set as it was checked: one replaced while this
    // run waited is not repaired from them.
    SplitInfo fresh;
    IndexChecksums fresh_sums;
    if (PlanAsItStands(info, sums, lock, fs, &fresh, &fresh_sums)) {
      return Status::Named(StatusKind::kChanged, sums.index_path,
                           "the set was replaced while the repair waited; nothing was changed");
    }
    return RepairFiles(info, sums, parts, recovery, progress, fs, options, rebuilt);
  });
}

}  // namespace karve
