#include "engine/recovery/repair_set.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "engine/guarded_run.h"
#include "engine/index/index_file.h"
#include "engine/io/output_names.h"
#include "engine/io/read_range.h"
#include "engine/io/set_lock.h"
#include "engine/io/temporary_file.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_code.h"
#include "engine/io/finish_commit.h"
#include "engine/io/window_copy.h"

namespace karve {

std::string NotRepairableText(const SetDamage& damage) {
  const std::string more = std::to_string(damage.more_needed) + " more recovery " +
                           (damage.more_needed == 1 ? "file" : "files") + " would be needed";
  return std::to_string(damage.worst_lost) + " damaged in one group, " + more + ": not repairable";
}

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

std::filesystem::path PartPath(platform::FileServices& fs, const SplitInfo& info,
                               std::uint64_t part) {
  return FindPartPath(fs, info, static_cast<std::int32_t>(part + 1));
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

 private:
  const SplitInfo& info_;
  const RecoveryLayout& layout_;
  platform::FileServices& fs_;
  std::uint64_t group_ = ~std::uint64_t{0};
  std::map<std::uint64_t, platform::ScopedFile> open_;
};

// The recovery files that are good, opened for reading.
class RecoveryReader final : public RecoveryFileIo {
 public:
  RecoveryReader(const SplitInfo& info, platform::FileServices& fs) : info_(info), fs_(fs) {}
  platform::FileServices& fs() { return fs_; }
  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    return Read(file, offset, out);
  }
  Status WriteRecovery(unsigned, std::uint64_t, std::span<const std::byte>) override {
    return Status::Named(StatusKind::kInvalidData, {}, "no recovery file is written");
  }
  Status Read(unsigned file, std::uint64_t offset, std::span<std::byte> out) {
    const auto path = FindRecoveryPath(fs_, info_, file + 1);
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
  TemporaryFile file;     // removed unless it took its name
  bool check = true;      // against `want`
  bool recovery = false;  // a recovery file: it keeps a copy of the index
};

// Where a rebuilt part or recovery file is written, and the name a failure
// gives.
struct WriteTarget {
  platform::FileHandle file;
  const std::filesystem::path* path = nullptr;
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
            std::map<std::uint64_t, WriteTarget> out_parts,
            std::map<unsigned, WriteTarget> out_recovery, platform::FileServices& fs)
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
    const auto t = out_parts_.find(part);
    if (t == out_parts_.end())
      return Status::Named(StatusKind::kInvalidData, {}, "a part the repair does not rebuild");
    return WriteBytesAt(fs_, t->second.file, offset, data, *t->second.path);
  }
  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    return recovery_.Read(file, offset, out);
  }
  Status WriteRecovery(unsigned file, std::uint64_t offset,
                       std::span<const std::byte> data) override {
    const auto t = out_recovery_.find(file);
    if (t == out_recovery_.end())
      return Status::Named(StatusKind::kInvalidData, {},
                           "a recovery file the repair does not rebuild");
    return WriteBytesAt(fs_, t->second.file, offset, data, *t->second.path);
  }

 private:
  PartReader& parts_;
  RecoveryReader& recovery_;
  std::map<std::uint64_t, WriteTarget> out_parts_;
  std::map<unsigned, WriteTarget> out_recovery_;
  platform::FileServices& fs_;
};

Status RepairFiles(const SplitInfo& info, const PartCheck& parts, const RecoveryCheck& recovery,
                   ProgressObserver* progress, platform::FileServices& fs,
                   const WriteOptions& options, std::vector<std::filesystem::path>* rebuilt) {
  const SetDamage damage = AssessDamage(info, parts, recovery);
  const bool rebuild = damage.any();
  if (rebuild && !RecoveryAvailable()) return NoRebuildInThisBuild(info);
  if (rebuild && !damage.repairable)
    return Status::Named(StatusKind::kInvalidData, info.strIndexPath, NotRepairableText(damage));
  if (Status s = RepairBlocker(fs, parts, recovery); !s.ok()) return s;
  if (!rebuild && parts.past_end.empty() && recovery.past_end.empty()) return Status::Ok();
  RecoveryLayout layout;
  if (rebuild)
    if (Status s = Plan(info, &layout); !s.ok()) return s;

  const std::uint32_t permissions =
      SetPermissions(fs, platform::ScopedFile(fs, fs.OpenForRead(info.strIndexPath)).get());
  std::vector<std::unique_ptr<Rebuilt>> files;
  std::map<std::uint64_t, WriteTarget> out_parts;
  std::map<unsigned, WriteTarget> out_recovery;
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
  // A sound file with bytes past its end: its own first bytes, copied
  // under the temporary name, checked and renamed over it as a rebuilt
  // file is.
  auto cut = [&](const std::filesystem::path& path, std::uint64_t need, Hash128 want) -> Status {
    if (Status made = make(path, need, want); !made.ok()) return made;
    const OpenedSetFile from = OpenSetFile(fs, path, need);
    if (from.state != PartState::kOk)
      return Status::Failure(from.code, path, "cannot read the file");
    WindowCopy copy(fs, from.file.get(), files.back()->file.get());
    const CopySides sides{path,
                          FailureSite::kPlain,
                          "cannot read the file",
                          files.back()->temp_path,
                          FailureSite::kPlain,
                          "cannot write the file"};
    ProgressCount uncounted(nullptr, 0);
    return CopyWindows(copy, 0, 0, need, nullptr, uncounted, sides);
  };
  for (const PartProblem& p : parts.past_end) {
    Hash128 want;
    if (info.checksums.present && !(s = info.checksums.parts.Get(p.number - 1, &want)).ok()) break;
    if (s = cut(p.path, p.need, want); !s.ok()) break;
    files.back()->check = info.checksums.present;  // an index without them has nothing to say
  }
  for (const RecoveryFileProblem& r : recovery.past_end) {
    if (!s.ok()) break;
    s = cut(r.path, r.need, info.checksums.recovery.hashes[r.number - 1]);
    if (s.ok()) files.back()->recovery = true;
  }
  for (const PartProblem& p : parts.problems) {
    if (!s.ok()) break;
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    Hash128 want;
    if (s = info.checksums.parts.Get(part, &want); !s.ok()) break;
    if (s = make(p.path, PartLength(layout, part), want); !s.ok()) break;
    out_parts[part] = {files.back()->file.get(), &files.back()->final_path};
  }
  for (const RecoveryFileProblem& r : recovery.problems) {
    if (!s.ok()) break;
    s = make(r.path, layout.recovery_file_size, info.checksums.recovery.hashes[r.number - 1]);
    if (s.ok()) out_recovery[r.number - 1] = {files.back()->file.get(), &files.back()->final_path};
    if (s.ok()) files.back()->recovery = true;
  }
  if (s.ok() && rebuild) {
    PartReader part_reader(info, layout, fs);
    RecoveryReader recovery_reader(info, fs);
    InPlaceIo io(part_reader, recovery_reader, out_parts, out_recovery, fs);
    RepairOptions repair;
    repair.rebuild_recovery = !out_recovery.empty();
    s = RepairShards(layout, PresenceOf(layout, parts, recovery), io, io, repair);
  }
  // A recovery file written anew keeps the index's copy past its shards, as
  // a split writes it.
  std::vector<std::byte> index_bytes;
  for (auto& r : files) {
    if (!s.ok() || !r->recovery) continue;
    if (index_bytes.empty()) s = EncodeIndexFile(info, &index_bytes);
    if (s.ok()) s = WriteIndexCopy(fs, r->file.get(), r->length, index_bytes, r->final_path);
  }
  // Every rebuilt file as it lies on the disk, against the index. One that
  // does not match (a recovery file's hash that was never its own) stays
  // out, and the others still take their places.
  ProgressCount run(progress, 0);
  std::vector<std::byte> buffer(kReadChunk);
  Status mismatch;
  std::vector<Rebuilt*> good;
  for (auto& r : files) {
    if (!s.ok()) break;
    Hash128 got;
    s = HashRange(fs, r->file.get(), 0, r->length, buffer, r->final_path,
                  "cannot read the file back", &got);
    if (s.ok() && r->check && got != r->want) {
      if (mismatch.ok())
        mismatch = Status::Named(StatusKind::kChecksum, r->final_path,
                                 "the rebuilt file does not match the index");
      continue;
    }
    if (s.ok() && options.durable && !fs.SyncData(r->file.get()))
      s = Status::Failure(fs.LastError(), r->final_path, "cannot write the file to the disk");
    if (s.ok() && !run.Advance(0)) s = CancelledStatus(r->final_path);
    if (s.ok()) good.push_back(r.get());
  }
  if (!s.ok()) return s;  // every file made goes with `files`
  for (Rebuilt* r : good) {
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
  if (options.durable && !good.empty() && !fs.SyncFolder(folder))
    return Status::Failure(fs.LastError(), folder, "cannot write the folder to the disk");
  return mismatch;
}

}  // namespace

Status RebuildLostParts(const SplitInfo& info, const PartCheck& lost,
                        const std::filesystem::path& folder, platform::FileServices& fs,
                        RebuiltParts* out) {
  if (!RecoveryAvailable()) return NoRebuildInThisBuild(info);
  RecoveryCheck recovery;
  if (Status s = CheckRecoveryFiles(info, true, &recovery, nullptr, fs); !s.ok()) return s;
  const SetDamage damage = AssessDamage(info, lost, recovery);
  if (!damage.repairable) {
    const PartProblem& first = lost.problems.front();
    return Status::Failure(
        first.code, first.path,
        std::string(PartProblemText(first.state)) + "; " + NotRepairableText(damage));
  }
  RecoveryLayout layout;
  if (Status s = Plan(info, &layout); !s.ok()) return s;
  // Names no other run takes: the set's own name would clash with a run on
  // a set of the same name elsewhere.
  std::random_device random;
  const std::string tag = std::to_string(random()) + "-" + std::to_string(random());
  std::map<std::uint64_t, WriteTarget> out_parts;
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    const auto path = folder / ("karve-" + tag + "-" + std::to_string(p.number) + kTemporarySuffix);
    auto& file = out->files[p.number];
    file = std::make_unique<TemporaryFile>(fs, path);
    if (!file->Create(platform::kDefaultPermissions))
      return Status::Failure(fs.LastError(), path, "cannot create a file for a rebuilt part");
    if (!fs.SetLength(file->get(), PartLength(layout, part)))
      return Status::Failure(fs.LastError(), path, "cannot give the file its size");
    out_parts[part] = {file->get(), &file->path()};
  }
  PartReader part_reader(info, layout, fs);
  RecoveryReader recovery_reader(info, fs);
  InPlaceIo io(part_reader, recovery_reader, out_parts, {}, fs);
  RepairOptions repair;
  repair.rebuild_recovery = false;
  if (Status s = RepairShards(layout, PresenceOf(layout, lost, recovery), io, io, repair); !s.ok())
    return s;
  std::vector<std::byte> buffer(kReadChunk);
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    const auto rebuilt = out->files.find(p.number);
    if (rebuilt == out->files.end() || !rebuilt->second)
      return Status::Named(StatusKind::kInvalidData, p.path, "this part was not rebuilt");
    const TemporaryFile& file = *rebuilt->second;
    Hash128 want;
    Hash128 got;
    if (Status s = info.checksums.parts.Get(part, &want); !s.ok()) return s;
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

Status RepairSet(const SplitInfo& info, const PartCheck& parts, const RecoveryCheck& recovery,
                 ProgressObserver* progress, platform::FileServices& fs,
                 const WriteOptions& options, std::vector<std::filesystem::path>* rebuilt) {
  return GuardedRun(info.strIndexPath, "the repair", [&] {
    SetLock lock(fs, info.strFilePath);
    if (Status s = lock.Take(progress, options.wait_for_set); !s.ok()) return s;
    if (Status s = FinishCommit(fs, info.strIndexPath); !s.ok()) return s;
    // Findings made while a commit stood cut short name files that finishing
    // it has since renamed: the set is checked again, as it now stands.
    if (info.checksums.committing) {
      return Status::Named(
          StatusKind::kChanged, info.strIndexPath,
          "the set's commit was finished after it was checked; nothing was repaired");
    }
    // The findings are of the set as it was checked: one replaced while this
    // run waited is not repaired from them.
    SplitInfo fresh;
    if (&PlanAsItStands(info, lock, fs, &fresh) != &info) {
      return Status::Named(StatusKind::kChanged, info.strIndexPath,
                           "the set was replaced while the repair waited; nothing was changed");
    }
    return RepairFiles(info, parts, recovery, progress, fs, options, rebuilt);
  });
}

namespace {

// A revert's output as the parts' home: present parts are read back from
// where they were copied, rebuilt ones written into their places.
class OutputPartIo final : public PartIo {
 public:
  OutputPartIo(const SplitInfo& info, platform::FileHandle output,
               const std::filesystem::path& path, platform::FileServices& fs)
      : info_(info), output_(output), path_(path), fs_(fs) {}
  Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) override {
    if (!fs_.ReadAt(output_, part * info_.ullBlockSize + offset, out.data(), out.size()))
      return Status::Failure(fs_.LastError(), path_, "cannot read the output file back");
    return Status::Ok();
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    return WriteBytesAt(fs_, output_, part * info_.ullBlockSize + offset, data, path_);
  }

 private:
  const SplitInfo& info_;
  platform::FileHandle output_;
  const std::filesystem::path& path_;
  platform::FileServices& fs_;
};

}  // namespace

struct RebuildAsCopied::State {
  const SplitInfo& info;
  RecoveryLayout layout;
  std::map<std::uint64_t, std::vector<unsigned>> missing;  // group: parts' indexes in it
  std::vector<bool> striped;                               // [group]: by CopyGroup
  std::vector<unsigned> recovery;                          // the sound recovery files
  RecoveryReader reader;
  std::unique_ptr<GroupRebuild> group;  // the one being rebuilt
  std::uint64_t group_number = 0;
  State(const SplitInfo& i, platform::FileServices& fs) : info(i), reader(i, fs) {}
};

RebuildAsCopied::RebuildAsCopied(std::unique_ptr<State> state) : state_(std::move(state)) {}
RebuildAsCopied::~RebuildAsCopied() = default;

Status RebuildAsCopied::Plan(const SplitInfo& info, const PartCheck& lost,
                             platform::FileServices& fs, std::unique_ptr<RebuildAsCopied>* out) {
  out->reset();
  if (!RecoveryAvailable() || lost.unlisted_problems != 0 || lost.problems.empty())
    return Status::Ok();
  auto state = std::make_unique<State>(info, fs);
  if (Status s = karve::Plan(info, &state->layout); !s.ok()) return Status::Ok();
  RecoveryCheck recovery;
  if (Status s = CheckRecoveryFiles(info, true, &recovery, nullptr, fs); !s.ok()) return s;
  if (!AssessDamage(info, lost, recovery).repairable) return Status::Ok();
  const RecoveryLayout& layout = state->layout;
  std::vector<bool> bad_recovery(layout.recovery_count, false);
  for (const RecoveryFileProblem& r : recovery.problems) bad_recovery[r.number - 1] = true;
  for (unsigned j = 0; j < layout.recovery_count; ++j)
    if (!bad_recovery[j]) state->recovery.push_back(j);
  std::vector<bool> lost_parts(layout.part_count, false);
  for (const PartProblem& p : lost.problems) {
    const std::uint64_t part = static_cast<std::uint64_t>(p.number - 1);
    if (part >= layout.part_count) return Status::Ok();
    lost_parts[part] = true;
    const PartPlace place = PlaceOfPart(layout, part);
    state->missing[place.group].push_back(place.index);
  }
  state->striped.assign(layout.group_count, false);
  for (const auto& [group, missing] : state->missing) {
    if (missing.size() > state->recovery.size()) return Status::Ok();
    state->striped[group] = layout.block_size > kRecoveryMemoryBudget / missing.size();
  }
  out->reset(new RebuildAsCopied(std::move(state)));
  (*out)->lost_ = std::move(lost_parts);
  (*out)->part_ = (*out)->NextCopied(0);
  return Status::Ok();
}

bool RebuildAsCopied::EndsGroup(std::uint64_t part) const {
  const RecoveryLayout& layout = state_->layout;
  const PartPlace place = PlaceOfPart(layout, part);
  return place.index + 1 == PartsInGroup(layout, place.group) &&
         state_->missing.count(place.group) && !state_->striped[place.group];
}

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
      read_failed_ = true;
      return s;
    }
    return WritePart(part, offset, out);
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    hashes_[part - first_].Update(data.data(), data.size());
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
  for (unsigned i : missing) presence.parts[first + i] = false;
  std::vector<bool> sound(s.layout.recovery_count, false);
  for (unsigned j : s.recovery) sound[j] = true;
  for (unsigned j = 0; j < s.layout.recovery_count; ++j)
    if (!sound[j]) presence.recovery[j].assign(s.layout.group_count, false);
  CopyThroughIo io(s.info, s.layout, first, k, output, output_path, run, s.reader.fs());
  RepairOptions repair;
  repair.rebuild_recovery = false;
  if (Status st = RepairShards(s.layout, presence, io, s.reader, repair); !st.ok()) {
    *damaged = io.read_failed();
    return st;
  }
  // The parts that were there first: one that does not match made the
  // rebuilt ones wrong too.
  std::vector<bool> lost(k, false);
  for (unsigned i : missing) lost[i] = true;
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
  for (unsigned i = 0; i < k; ++i)
    if (lost[i]) rebuilt->push_back(static_cast<std::int32_t>(first + i + 1));
  return Status::Ok();
}

Status RebuildAsCopied::BeforePart(std::uint64_t part) {
  State& s = *state_;
  const PartPlace place = PlaceOfPart(s.layout, part);
  const auto it = s.missing.find(place.group);
  if (place.index != 0 || it == s.missing.end() || s.striped[place.group]) return Status::Ok();
  s.group_number = place.group;
  return GroupRebuild::Start(s.layout, place.group, it->second, s.recovery, &s.group);
}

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
      part_ = NextCopied(part_ + 1);
    }
  }
}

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
    rebuilt->push_back(static_cast<std::int32_t>(number + 1));
    if (!run.Advance(bytes.size())) return CancelledStatus(output_path);
  }
  s.group.reset();
  return Status::Ok();
}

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
  const std::uint64_t capacity = std::max<std::uint64_t>(info.checksums.recovery.group_capacity, 1);
  std::uint64_t group = 0;
  std::uint64_t group_lost = 0;
  std::vector<std::byte> buffer(kReadChunk);
  for (std::uint64_t part = 0; part < layout.part_count; ++part) {
    const auto path = PartPath(fs, info, part);
    const std::uint64_t length = PartLength(layout, part);
    const std::uint64_t offset = part * info.ullBlockSize;
    const OpenedSetFile file = OpenSetFile(fs, path, length);
    PartProblem problem{
        static_cast<std::int32_t>(part + 1), path, file.state, length, file.have, file.code};
    if (problem.state == PartState::kOk) {
      // Hashed as the output holds the bytes; a part that cannot be read is
      // lost as a damaged one is.
      Hasher got;
      WindowCopy copy(fs, file.file.get(), output);
      const CopySides sides{
          path,        FailureSite::kPlain, "the part file could not be read",
          output_path, FailureSite::kPlain, "the output file could not be written"};
      ProgressCount uncounted(nullptr, 0);  // the run counts whole parts, below
      const Status s = CopyWindows(copy, 0, offset, length, &got, uncounted, sides);
      if (!s.ok() && s.path() != path) return s;
      Hash128 want;
      if (Status g = info.checksums.parts.Get(part, &want); !g.ok()) return g;
      if (!s.ok() || got.Digest() != want) {
        problem.state = PartState::kMismatch;
        problem.code = s.ok() ? platform::ErrorChecksum() : s.code();
      }
    }
    if (problem.state != PartState::kOk) {
      lost.problems.push_back(std::move(problem));
      // A group that lost more than the recovery files can make up for ends
      // the run at once: a crafted index of millions of missing parts costs
      // no more than one group's worth of work and memory.
      group_lost = part / capacity == group ? group_lost + 1 : 1;
      group = part / capacity;
      if (group_lost + recovery.problems.size() > info.checksums.recovery.count) break;
    }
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
  OutputPartIo io(info, output, output_path, fs);
  RepairOptions repair;
  repair.rebuild_recovery = false;
  if (Status s =
          RepairShards(layout, PresenceOf(layout, lost, recovery), io, recovery_reader, repair);
      !s.ok())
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
