#include "engine/recovery/rebuild_into_output.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/io/copy_loop.h"
#include "engine/io/part_check.h"
#include "engine/io/read_range.h"
#include "engine/recovery/rebuild_io.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "engine/io/window_copy.h"

namespace karve {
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

// Part `part` copied into its place in `output` when it is there, whole and
// good; otherwise *problem (preset as the open found it) says why it is lost.
// Hashed as the output holds the bytes; a part that cannot be read is lost as
// a damaged one is. Fails only for what stops the run: the output, the index.
Status CopyGoodPart(const SplitInfo& info, std::uint64_t part, const OpenedSetFile& file,
                    platform::FileHandle output, const std::filesystem::path& output_path,
                    platform::FileServices& fs, PartProblem* problem) {
  if (problem->state != PartState::kOk) return Status::Ok();
  Hasher got;
  WindowCopy copy(fs, file.file.get(), output);
  const CopySides sides{problem->path, FailureSite::kPlain, "the part file could not be read",
                        output_path,   FailureSite::kPlain, "the output file could not be written"};
  ProgressCount uncounted(nullptr, 0);  // the run counts whole parts
  const Status s =
      CopyWindows(copy, 0, part * info.ullBlockSize, problem->need, &got, uncounted, sides);
  if (!s.ok() && s.path() != problem->path) return s;
  Hash128 want;
  if (Status g = info.checksums.parts.Get(part, &want); !g.ok()) return g;
  if (!s.ok() || got.Digest() != want) {
    problem->state = PartState::kMismatch;
    problem->code = s.ok() ? platform::ErrorChecksum() : s.code();
  }
  return Status::Ok();
}

// Every part that is there, whole and good, into its place; the others are
// lost and noted in *lost as a check would. A group that lost more than the
// recovery files can make up for ends the copies at once: a crafted index of
// millions of missing parts costs no more than one group's worth of work and
// memory.
Status CopyGoodParts(const SplitInfo& info, const RecoveryLayout& layout,
                     const RecoveryCheck& recovery, platform::FileHandle output,
                     const std::filesystem::path& output_path, ProgressCount& run,
                     platform::FileServices& fs, PartCheck* lost) {
  lost->parts_needed = layout.part_count;
  const std::uint64_t capacity = std::max<std::uint64_t>(info.checksums.recovery.group_capacity, 1);
  std::uint64_t group = 0;
  std::uint64_t group_lost = 0;
  for (std::uint64_t part = 0; part < layout.part_count; ++part) {
    const auto path = PartPath(fs, info, part);
    const std::uint64_t length = PartLength(layout, part);
    const OpenedSetFile file = OpenSetFile(fs, path, length);
    PartProblem problem{
        static_cast<std::int32_t>(part + 1), path, file.state, length, file.have, file.code};
    if (Status s = CopyGoodPart(info, part, file, output, output_path, fs, &problem); !s.ok())
      return s;
    if (problem.state != PartState::kOk) {
      lost->problems.push_back(std::move(problem));
      group_lost = part / capacity == group ? group_lost + 1 : 1;
      group = part / capacity;
      if (group_lost + recovery.problems.size() > info.checksums.recovery.count) break;
    }
    if (!run.Advance(length)) return CancelledStatus(output_path);
  }
  return Status::Ok();
}

// The lost parts rebuilt into their places in `output`, each read back and
// checked against the index; *rebuilt gets their numbers.
Status RebuildLostInto(const SplitInfo& info, const RecoveryLayout& layout, const PartCheck& lost,
                       const RecoveryCheck& recovery, platform::FileHandle output,
                       const std::filesystem::path& output_path, platform::FileServices& fs,
                       std::vector<std::int32_t>* rebuilt) {
  RecoveryReader recovery_reader(info, fs);
  OutputPartIo io(info, output, output_path, fs);
  RepairOptions repair;
  repair.rebuild_recovery = false;
  if (Status s =
          RepairShards(layout, PresenceOf(layout, lost, recovery), io, recovery_reader, repair);
      !s.ok())
    return s;
  std::vector<std::byte> buffer(kReadChunk);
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

}  // namespace

Status RebuildIntoOutput(const SplitInfo& info, platform::FileHandle output,
                         const std::filesystem::path& output_path, ProgressCount& run,
                         platform::FileServices& fs, std::vector<std::int32_t>* rebuilt) {
  if (!RecoveryAvailable()) return NoRebuildInThisBuild(info);
  RecoveryLayout layout;
  if (Status s = LayoutOf(info, &layout); !s.ok()) return s;
  RecoveryCheck recovery;
  if (Status s = CheckRecoveryFiles(info, true, &recovery, nullptr, fs); !s.ok()) return s;
  PartCheck lost;
  if (Status s = CopyGoodParts(info, layout, recovery, output, output_path, run, fs, &lost);
      !s.ok())
    return s;
  if (lost.problems.empty()) return Status::Ok();
  const SetDamage damage = AssessDamage(info, lost, recovery);
  if (!damage.repairable) {
    const PartProblem& first = lost.problems.front();
    return ProblemFailure(first).Retold(
        first.path, std::string(PartProblemText(first.state)) + "; " + NotRepairableText(damage));
  }
  return RebuildLostInto(info, layout, lost, recovery, output, output_path, fs, rebuilt);
}

}  // namespace karve
