#include "engine/recovery/repair_set.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/guarded_run.h"
#include "engine/index/index_file.h"
#include "engine/io/output_names.h"
#include "engine/io/read_range.h"
#include "engine/io/temporary_file.h"
#include "engine/recovery/recovery_code.h"
#include "platform/window_copy.h"

namespace karve {

std::string NotRepairableText(const SetDamage& damage) {
  const std::string more = std::to_string(damage.more_needed) + " more recovery " +
                           (damage.more_needed == 1 ? "file" : "files") + " would be needed";
  return std::to_string(damage.worst_lost) + " damaged in one group, " + more + ": not repairable";
}

namespace {

Status NoRebuildInThisBuild(const SplitInfo& info) {
  return Status::Named(StatusKind::kInvalidData, info.strIndexPath, kNoRecoveryRebuildText);
}

Status Plan(const SplitInfo& info, RecoveryLayout* layout) {
  const RecoveryPlan& plan = info.checksums.recovery;
  if (Status s = PlanRecovery(info.ullTotalSize, info.ullBlockSize, PartsWithData(info), plan.count,
                              *layout);
      !s.ok()) {
    return Status::Named(StatusKind::kInvalidData, info.strIndexPath,
                         "the index's recovery plan does not fit its numbers");
  }
  return Status::Ok();
}

std::filesystem::path PartPath(const SplitInfo& info, std::uint64_t part) {
  return PartPathFor(info.strFilePath, static_cast<std::int32_t>(part + 1));
}

// The present parts of the set, opened when first read; only one group's
// stay open, so no set has more files open than a group has parts.
class PartReader {
 public:
  PartReader(const SplitInfo& info, const RecoveryLayout& layout, platform::FileServices& fs)
      : info_(info), layout_(layout), fs_(fs) {}
  Status Read(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) {
    const std::uint64_t group = PlaceOfPart(layout_, part).group;
    if (group != group_) {
      open_.clear();
      group_ = group;
    }
    auto it = open_.find(part);
    if (it == open_.end()) {
      platform::ScopedFile file(fs_, fs_.OpenForRead(PartPath(info_, part)));
      if (!file.valid())
        return Status::Failure(fs_.LastError(), PartPath(info_, part), "cannot open the part file");
      it = open_.emplace(part, std::move(file)).first;
    }
    if (!fs_.ReadAt(it->second.get(), offset, out.data(), out.size()))
      return Status::Failure(fs_.LastError(), PartPath(info_, part), "cannot read the part file");
    return Status::Ok();
  }

 private:
  const SplitInfo& info_;
  const RecoveryLayout& layout_;
  platform::FileServices& fs_;
  std::uint64_t group_ = ~std::uint64_t{0};
  std::map<std::uint64_t, platform::ScopedFile> open_;
};

// The recovery files that are good, opened for reading.
class RecoveryReader {
 public:
  RecoveryReader(const SplitInfo& info, platform::FileServices& fs) : info_(info), fs_(fs) {}
  Status Read(unsigned file, std::uint64_t offset, std::span<std::byte> out) {
    const auto path = RecoveryPathFor(info_.strFilePath, file + 1);
    auto it = open_.find(file);
    if (it == open_.end()) {
      platform::ScopedFile f(fs_, fs_.OpenForRead(path));
      if (!f.valid())
        return Status::Failure(fs_.LastError(), path, "cannot open the recovery file");
      it = open_.emplace(file, std::move(f)).first;
    }
    if (!fs_.ReadAt(it->second.get(), offset, out.data(), out.size()))
      return Status::Failure(fs_.LastError(), path, "cannot read the recovery file");
    return Status::Ok();
  }

 private:
  const SplitInfo& info_;
  platform::FileServices& fs_;
  std::map<unsigned, platform::ScopedFile> open_;
};

// One file being rebuilt under its temporary name.
struct Rebuilt {
  std::filesystem::path final_path;
  std::filesystem::path temp_path;
  std::uint64_t length = 0;
  Hash128 want;
  TemporaryFile file;  // removed unless it took its name
};

ShardPresence PresenceOf(const RecoveryLayout& layout, const PartCheck& parts,
                         const RecoveryCheck& recovery) {
  ShardPresence presence = AllShardsPresent(layout);
  for (const PartProblem& p : parts.problems)
    presence.parts[static_cast<std::size_t>(p.number - 1)] = false;
  for (const RecoveryFileProblem& r : recovery.problems)
    std::fill(presence.recovery[r.number - 1].begin(), presence.recovery[r.number - 1].end(),
              false);
  return presence;
}

class InPlaceIo final : public PartIo, public RecoveryFileIo {
 public:
  InPlaceIo(PartReader& parts, RecoveryReader& recovery,
            std::map<std::uint64_t, Rebuilt*> out_parts, std::map<unsigned, Rebuilt*> out_recovery,
            platform::FileServices& fs)
      : parts_(parts),
        recovery_(recovery),
        out_parts_(std::move(out_parts)),
        out_recovery_(std::move(out_recovery)),
        fs_(fs) {}
  Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) override {
    return parts_.Read(part, offset, out);
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    Rebuilt& r = *out_parts_.at(part);
    return WriteBytesAt(fs_, r.file.get(), offset, data, r.final_path);
  }
  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    return recovery_.Read(file, offset, out);
  }
  Status WriteRecovery(unsigned file, std::uint64_t offset,
                       std::span<const std::byte> data) override {
    Rebuilt& r = *out_recovery_.at(file);
    return WriteBytesAt(fs_, r.file.get(), offset, data, r.final_path);
  }

 private:
  PartReader& parts_;
  RecoveryReader& recovery_;
  std::map<std::uint64_t, Rebuilt*> out_parts_;
  std::map<unsigned, Rebuilt*> out_recovery_;
  platform::FileServices& fs_;
};

Status RepairFiles(const SplitInfo& info, const PartCheck& parts, const RecoveryCheck& recovery,
                   ProgressObserver* progress, platform::FileServices& fs,
                   const WriteOptions& options, std::vector<std::filesystem::path>* rebuilt) {
  if (!RecoveryAvailable()) return NoRebuildInThisBuild(info);
  const SetDamage damage = AssessDamage(info, parts, recovery);
  if (!damage.repairable)
    return Status::Named(StatusKind::kInvalidData, info.strIndexPath, NotRepairableText(damage));
  RecoveryLayout layout;
  if (Status s = Plan(info, &layout); !s.ok()) return s;
  if (!damage.any()) return Status::Ok();
  const ShardPresence presence = PresenceOf(layout, parts, recovery);

  const std::uint32_t permissions =
      SetPermissions(fs, platform::ScopedFile(fs, fs.OpenForRead(info.strIndexPath)).get());
  std::vector<std::unique_ptr<Rebuilt> > files;
  std::map<std::uint64_t, Rebuilt*> out_parts;
  std::map<unsigned, Rebuilt*> out_recovery;
  auto make = [&](std::filesystem::path final_path, std::uint64_t length, Hash128 want) -> Status {
    const auto temp_path = TemporaryPathFor(final_path);
    std::unique_ptr<Rebuilt> r(
        new Rebuilt{final_path, temp_path, length, want, TemporaryFile(fs, temp_path)});
    if (!r->file.Create(permissions))
      return Status::Failure(fs.LastError(), r->temp_path, "cannot create the file");
    files.push_back(std::move(r));
    Rebuilt& made = *files.back();
    if (!fs.SetLength(made.file.get(), length))
      return Status::Failure(fs.LastError(), final_path, "cannot give the file its size");

    return Status::Ok();
  };
  Status s;
  for (const PartProblem& p : parts.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    Hash128 want;
    if (s = info.checksums.parts.Get(part, &want); !s.ok()) break;
    if (s = make(p.path, PartLength(layout, part), want); !s.ok()) break;
    out_parts[part] = files.back().get();
  }
  for (const RecoveryFileProblem& r : recovery.problems) {
    if (!s.ok()) break;
    s = make(r.path, layout.recovery_file_size, info.checksums.recovery.hashes[r.number - 1]);
    if (s.ok()) out_recovery[r.number - 1] = files.back().get();
  }
  if (s.ok()) {
    PartReader part_reader(info, layout, fs);
    RecoveryReader recovery_reader(info, fs);
    InPlaceIo io(part_reader, recovery_reader, out_parts, out_recovery, fs);
    RepairOptions repair;
    repair.rebuild_recovery = !out_recovery.empty();
    s = RepairShards(layout, presence, io, io, repair);
  }
  // Every rebuilt file as it lies on the disk, against the index.
  ProgressCount run(progress, 0);
  std::vector<std::byte> buffer(platform::kReadChunk);
  for (auto& r : files) {
    if (!s.ok()) break;
    Hash128 got;
    s = HashRange(fs, r->file.get(), 0, r->length, buffer, r->final_path,
                  "cannot read the file back", &got);
    if (s.ok() && got != r->want)
      s = Status::Named(StatusKind::kChecksum, r->final_path,
                        "the rebuilt file does not match the index");
    if (s.ok() && options.durable && !fs.SyncData(r->file.get()))
      s = Status::Failure(fs.LastError(), r->final_path, "cannot write the file to the disk");
    if (s.ok() && !run.Advance(0)) s = CancelledStatus(r->final_path);
  }
  if (!s.ok()) return s;  // every file made goes with `files`
  for (auto& r : files) {
    r->file.Close();
    if (!r->file.Rename(r->final_path)) {
      s = Status::Failure(fs.LastError(), r->final_path, "cannot give the file its name");
      break;
    }
    rebuilt->push_back(r->final_path);
  }
  if (!s.ok()) {
    // The ones named are good files in their place; the rest go with `files`.
    return s;
  }
  const std::filesystem::path folder = info.strFilePath.parent_path();
  if (options.durable && !fs.SyncFolder(folder))
    return Status::Failure(fs.LastError(), folder, "cannot write the folder to the disk");
  return Status::Ok();
}

}  // namespace

Status RepairSet(const SplitInfo& info, const PartCheck& parts, const RecoveryCheck& recovery,
                 ProgressObserver* progress, platform::FileServices& fs,
                 const WriteOptions& options, std::vector<std::filesystem::path>* rebuilt) {
  return GuardedRun(info.strIndexPath, "the repair", [&] {
    return RepairFiles(info, parts, recovery, progress, fs, options, rebuilt);
  });
}

namespace {

// A revert's output as the parts' home: present parts are read back from
// where they were copied, rebuilt ones written into their places.
class OutputPartIo final : public PartIo, public RecoveryFileIo {
 public:
  OutputPartIo(const SplitInfo& info, platform::FileHandle output,
               const std::filesystem::path& path, RecoveryReader& recovery,
               platform::FileServices& fs)
      : info_(info),
        output_(output),

        path_(path),
        recovery_(recovery),
        fs_(fs) {}
  Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) override {
    if (!fs_.ReadAt(output_, part * info_.ullBlockSize + offset, out.data(), out.size()))
      return Status::Failure(fs_.LastError(), path_, "cannot read the output file back");
    return Status::Ok();
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    return WriteBytesAt(fs_, output_, part * info_.ullBlockSize + offset, data, path_);
  }
  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    return recovery_.Read(file, offset, out);
  }
  Status WriteRecovery(unsigned, std::uint64_t, std::span<const std::byte>) override {
    return Status::Named(StatusKind::kInvalidData, path_, "no recovery file is written");
  }

 private:
  const SplitInfo& info_;
  platform::FileHandle output_;

  const std::filesystem::path& path_;
  RecoveryReader& recovery_;
  platform::FileServices& fs_;
};

}  // namespace

Status RebuildIntoOutput(const SplitInfo& info, platform::FileHandle output,
                         const std::filesystem::path& output_path, ProgressCount& run,
                         platform::FileServices& fs, std::vector<std::int32_t>* rebuilt) {
  if (!RecoveryAvailable()) return NoRebuildInThisBuild(info);
  RecoveryLayout layout;
  if (Status s = Plan(info, &layout); !s.ok()) return s;
  RecoveryCheck recovery;
  if (Status s = CheckRecoveryFiles(info, true, &recovery, nullptr, fs); !s.ok()) return s;

  // Every part that is there, whole and good, into its place; the others
  // are lost and noted as a check would.
  PartCheck lost;
  lost.parts_needed = layout.part_count;
  std::vector<std::byte> buffer(platform::kReadChunk);
  for (std::uint64_t part = 0; part < layout.part_count; ++part) {
    const auto path = PartPath(info, part);
    const std::uint64_t length = PartLength(layout, part);
    const std::uint64_t offset = part * info.ullBlockSize;
    const OpenedSetFile file = OpenSetFile(fs, path, length);
    PartProblem problem{
        static_cast<std::int32_t>(part + 1), path, file.state, length, file.have, file.code};
    if (problem.state == PartState::kOk) {
      // Hashed as the output holds the bytes; a part that cannot be read is
      // lost as a damaged one is.
      Hasher got;
      platform::WindowCopy copy(fs, file.file.get(), output);
      const CopySides sides{path,        kErrorCodeFormat, "the part file could not be read",
                            output_path, kErrorCodeFormat, "the output file could not be written"};
      ProgressCount uncounted(nullptr, 0);  // the run counts whole parts, below
      const Status s = CopyWindows(copy, 0, offset, length, &got, uncounted, sides);
      if (!s.ok() && s.path != path) return s;
      Hash128 want;
      if (Status g = info.checksums.parts.Get(part, &want); !g.ok()) return g;
      if (!s.ok() || got.Digest() != want) {
        problem.state = PartState::kMismatch;
        problem.code = s.ok() ? platform::ErrorChecksum() : s.code;
      }
    }
    if (problem.state != PartState::kOk) lost.problems.push_back(std::move(problem));
    if (!run.Advance(length)) return CancelledStatus(output_path);
  }
  if (lost.problems.empty()) return Status::Ok();
  const SetDamage damage = AssessDamage(info, lost, recovery);
  if (!damage.repairable) {
    const PartProblem& first = lost.problems.front();
    return ProblemFailure(first).Retold(
        first.path, std::string(PartProblemText(first.state)) + "; " + NotRepairableText(damage));
  }
  RecoveryReader recovery_reader(info, fs);
  OutputPartIo io(info, output, output_path, recovery_reader, fs);
  RepairOptions repair;
  repair.rebuild_recovery = false;
  if (Status s = RepairShards(layout, PresenceOf(layout, lost, recovery), io, io, repair); !s.ok())
    return s;
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    Hash128 want;
    Hash128 got;
    if (Status s = info.checksums.parts.Get(part, &want); !s.ok()) return s;
    if (Status s = HashRange(fs, output, part * info.ullBlockSize, PartLength(layout, part), buffer,
                             output_path, "cannot read the file back", &got);
        !s.ok())
      return s;
    if (got != want)
      return Status::Named(StatusKind::kChecksum, p.path,
                           "the part rebuilt from the recovery files does not match the index");
    rebuilt->push_back(p.number);
  }
  return Status::Ok();
}

}  // namespace karve
