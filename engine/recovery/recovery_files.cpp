/*
 * Writes and hashes a set's recovery files during a split, checks them against the index, and
 * judges whether a damaged set can be repaired. While splitting, Update cuts the incoming bytes at
 * part ends and hands them to the encoder, which writes through SplitFilesIo; that hashes what
 * arrives in order. Finish then collects one hash per file, rereading only files written out of
 * order. CheckRecoveryFiles holds files on the disk against such hashes, and AssessDamage combines
 * its findings with those on the parts, group by group.
 */
#include "engine/recovery/recovery_files.h"

#include <algorithm>
#include <map>
#include <utility>

#include "engine/index/index_file.h"
#include "engine/io/read_range.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_code.h"

namespace karve {
namespace {

constexpr char kReadBackText[] = "cannot read the file back";

}  // namespace

Status SplitRecovery::FileSizeFor(const SplitInfo& info, unsigned count, std::uint64_t* size) {
  RecoveryLayout layout;
  if (Status s =
          PlanRecovery(info.ullTotalSize, info.ullBlockSize, PartsWithData(info), count, layout);
      !s.ok())
    return s.Retold(info.strFilePath, kTooManyRecoveryFilesText);
  *size = layout.recovery_file_size;
  return Status::Ok();
}

namespace {

// Recovery files open for reading and writing. What is written to each
// from its start on, in order, is hashed as it is written.
class SplitFilesIo final : public RecoveryFileIo {
 public:
  SplitFilesIo(platform::FileServices& fs, std::vector<platform::FileHandle> files,
               std::vector<std::filesystem::path> paths)
      : fs_(fs), files_(std::move(files)), paths_(std::move(paths)), written_(files_.size()) {}

  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    if (!fs_.ReadAt(files_[file], offset, out.data(), out.size()))
      return Status::Failure(fs_.LastError(), paths_[file], "cannot read the recovery file");
    return Status::Ok();
  }
  Status WriteRecovery(unsigned file, std::uint64_t offset,
                       std::span<const std::byte> data) override {
    InOrder& w = written_[file];
    // Two writes of 100 bytes at 0 and 100 stay in order; one more at 0 does not match the length
    // of 200 and ends the hashing for good, since no write starts at kOutOfOrder.
    if (offset == w.length) {
      // Hashed before the write is known to succeed: a failed write is kept as the encoder's
      // failure, so Finish returns that and the hash is never used.
      w.hasher.Update(data.data(), data.size());
      w.length += data.size();
    } else {
      w.length = kOutOfOrder;  // bytes written again: only a read tells what stays
    }
    return WriteBytesAt(fs_, files_[file], offset, data, paths_[file]);
  }
  platform::FileHandle file(unsigned j) const { return files_[j]; }
  const std::filesystem::path& path(unsigned j) const { return paths_[j]; }
  // The hash of file j's `length` bytes, where they were written once, in order.
  bool WrittenHash(unsigned j, std::uint64_t length, Hash128* hash) const {
    if (written_[j].length != length) return false;
    *hash = written_[j].hasher.Digest();
    return true;
  }

 private:
  static constexpr std::uint64_t kOutOfOrder = ~std::uint64_t{0};
  struct InOrder {
    Hasher hasher;
    std::uint64_t length = 0;
  };
  platform::FileServices& fs_;
  std::vector<platform::FileHandle> files_;
  std::vector<std::filesystem::path> paths_;
  // Must stay declared after files_, whose size its initializer reads.
  std::vector<InOrder> written_;
};

}  // namespace

struct SplitRecovery::State {
  platform::FileServices& fs;
  RecoveryLayout layout;
  SplitFilesIo io;
  // Holds a reference to `io` and is built from `layout`, so both must be declared before it.
  RecoveryEncoder encoder;
  std::uint64_t part = 0;
  std::uint64_t offset = 0;
  Status failed;
  State(platform::FileServices& f, const RecoveryLayout& l, std::vector<platform::FileHandle> files,
        std::vector<std::filesystem::path> paths)
      : fs(f), layout(l), io(f, std::move(files), std::move(paths)), encoder(layout, io) {}
};

// Any unit a file around the cache asks for divides the coder's alignment,
// so a block WritesAroundCache takes is written in whole units from memory.
static_assert(kShardMemoryAlignment % platform::kMaxUnbufferedAlignment == 0);

// The layout is read only once PlanRecovery has succeeded. Neither this nor State passes a memory
// budget, so the answer fits the encoder's own choice only while both defaults agree.
bool SplitRecovery::WritesAroundCache(const SplitInfo& info, unsigned count) {
  RecoveryLayout layout;
  return RecoveryAvailable() &&
         PlanRecovery(info.ullTotalSize, info.ullBlockSize, PartsWithData(info), count, layout)
             .ok() &&
         ShardsHeldInMemory(layout) && layout.block_size % kShardMemoryAlignment == 0;
}

// files[j] and paths[j] must belong to the same file. The handles are used but not closed here,
// and *out is set only on success.
Status SplitRecovery::Start(const SplitInfo& info, unsigned count, platform::FileServices& fs,
                            std::vector<platform::FileHandle> files,
                            std::vector<std::filesystem::path> paths,
                            std::unique_ptr<SplitRecovery>* out) {
  if (!RecoveryAvailable())
    return Status::Named(StatusKind::kInvalidData, info.strFilePath, kNoRecoveryWriteText);
  RecoveryLayout layout;
  if (Status s =
          PlanRecovery(info.ullTotalSize, info.ullBlockSize, PartsWithData(info), count, layout);
      !s.ok())
    return s.Retold(info.strFilePath, kTooManyRecoveryFilesText);
  auto state = std::make_unique<State>(fs, layout, std::move(files), std::move(paths));

  out->reset(new SplitRecovery(std::move(state)));
  return Status::Ok();
}

void SplitRecovery::Update(const std::byte* data, std::size_t length) {
  State& s = *state_;
  // Bytes come in file order: each window is the next of the current part,
  // and a part's last byte moves on to the next.
  while (length > 0 && s.failed.ok()) {
    const std::uint64_t left = PartLength(s.layout, s.part) - s.offset;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
    // Feed refuses a piece that runs past its part, hence the cut: with 10 bytes left in the part,
    // 30 bytes go in as 10 and then 20 for the next. After a failure the loop ends and later bytes
    // are dropped.
    s.failed = s.encoder.Feed(s.part, s.offset, std::span<const std::byte>(data, take));
    data += take;
    length -= take;
    s.offset += take;
    if (s.offset == PartLength(s.layout, s.part)) {
      ++s.part;
      s.offset = 0;
    }
  }
}

Status SplitRecovery::Finish(RecoveryPlan* plan) {
  State& s = *state_;
  if (!s.failed.ok()) return s.failed;
  // Comes before any hash is taken: it fails when part bytes are missing, and hashes of unfinished
  // shards must not reach the plan.
  if (Status f = s.encoder.Finish(); !f.ok()) return f;
  std::vector<std::byte> buffer;
  RecoveryPlan done;
  done.count = s.layout.recovery_count;
  done.group_capacity = s.layout.group_capacity;
  done.file_size = s.layout.recovery_file_size;
  for (unsigned j = 0; j < done.count; ++j) {
    Hash128 h;
    if (s.io.WrittenHash(j, done.file_size, &h)) {
      done.hashes.push_back(h);
      continue;
    }
    if (buffer.empty()) buffer.resize(kReadChunk);
    if (Status f = HashRange(s.fs, s.io.file(j), 0, done.file_size, buffer, s.io.path(j),
                             kReadBackText, &h);
        !f.ok())
      return f;
    done.hashes.push_back(h);
  }
  *plan = std::move(done);
  return Status::Ok();
}

SplitRecovery::SplitRecovery(std::unique_ptr<State> state) : state_(std::move(state)) {}
SplitRecovery::~SplitRecovery() = default;

Status CheckRecoveryFiles(const SplitInfo& info, bool compare, RecoveryCheck* out,
                          ProgressObserver* progress, platform::FileServices& fs) {
  *out = RecoveryCheck{};
  const RecoveryPlan& plan = info.checksums.recovery;
  out->files = plan.count;
  ProgressCount run(progress, compare ? plan.file_size * plan.count : 0);
  std::vector<std::byte> buffer(compare && plan.count != 0 ? kReadChunk : 0);
  for (unsigned j = 1; j <= plan.count; ++j) {
    const auto path = FindRecoveryPath(fs, info, j);
    RecoveryFileProblem problem{
        static_cast<std::int32_t>(j), path, PartState::kOk, plan.file_size, 0, 0};
    const OpenedSetFile file = OpenSetFile(fs, path, plan.file_size);
    problem.state = file.state;
    problem.have = file.have;
    problem.code = file.code;
    if (problem.state == PartState::kOk && compare) {
      Hash128 h;
      Status s =
          HashRange(fs, file.file.get(), 0, plan.file_size, buffer, path, kReadBackText, &h, &run);
      // A stop must be told apart before the next test, which would record it as a missing file.
      if (s.IsCancelled()) return s;
      if (!s.ok()) {
        problem.state = PartState::kMissing;
        problem.code = s.code();
      } else if (h != plan.hashes[j - 1]) {
        problem.state = PartState::kMismatch;
        problem.code = platform::ErrorChecksum();
      }
    }
    // What follows the shards may be the index's copy, which is the file's
    // own: with `compare`, only when its bytes match their hash.
    if (problem.state == PartState::kOk && problem.have > problem.need) {
      IndexCopyPlace copy;
      // With need 1000 and have 1200, a copy starting at 1000 sets have back to 1000, and the file
      // is not listed as past its end. A copy starting elsewhere does not account for the extra
      // bytes.
      if (FindIndexCopyTail(fs, file.file.get(), problem.have, &copy) && copy.at == problem.need &&
          (!compare || IndexCopyMatches(fs, file.file.get(), copy)))
        problem.have = problem.need;
    }
    if (problem.state != PartState::kOk)
      out->problems.push_back(std::move(problem));
    else if (problem.have > problem.need)
      out->past_end.push_back(std::move(problem));
  }
  return Status::Ok();
}

SetDamage AssessDamage(const SplitInfo& info, const PartCheck& parts,
                       const RecoveryCheck& recovery) {
  SetDamage d;
  const unsigned n_recovery = info.checksums.recovery.count;
  d.damaged = parts.problem_count() + recovery.problems.size();
  // Without recovery files nothing can be rebuilt, so repairable is false even when nothing is
  // damaged. Returning here also keeps group_capacity, the divisor below, from being used for a
  // set without recovery files.
  if (n_recovery == 0) {
    d.repairable = false;
    d.more_needed = parts.problem_count();
    if (!parts.problems.empty()) d.worst_lost = parts.problem_count();
    return d;
  }
  const unsigned capacity = info.checksums.recovery.group_capacity;
  const std::uint64_t lost_recovery = recovery.problems.size();
  // Lost parts by group; groups with none lose the recovery files only.
  std::map<std::uint64_t, std::uint64_t> lost;
  // Part numbers start at 1: with a capacity of 10, part 10 falls in group 0 and part 11 in group
  // 1.
  for (const PartProblem& p : parts.problems)
    ++lost[static_cast<std::uint64_t>(p.number - 1) / capacity];
  d.worst_lost = lost_recovery;
  // With 2 recovery files, one of them lost, group 0 missing one part totals 2 and can be rebuilt;
  // group 3 missing two totals 3, so worst_group is 3, groups_over 1 and more_needed 1. On a tie
  // the lowest group stays.
  for (const auto& [group, count] : lost) {
    const std::uint64_t total = count + lost_recovery;
    if (total > d.worst_lost) {
      d.worst_lost = total;
      d.worst_group = group;
    }
    if (total > n_recovery) ++d.groups_over;
  }
  // Lost recovery files alone hit all groups alike but leave the map empty, so the loop counted
  // none; one stands for them.
  if (lost.empty() && lost_recovery > n_recovery) d.groups_over = 1;
  // Past the listed problems nothing is known of their groups: no repair.
  if (parts.unlisted_problems != 0 && d.worst_lost <= n_recovery) {
    // One over the limit is the least that makes more_needed 1 and so repairable false.
    d.worst_lost = n_recovery + 1;
    ++d.groups_over;
  }
  d.more_needed = d.worst_lost > n_recovery ? d.worst_lost - n_recovery : 0;
  d.repairable = d.more_needed == 0;
  return d;
}

}  // namespace karve
