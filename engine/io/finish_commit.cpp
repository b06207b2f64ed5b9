#include "engine/io/finish_commit.h"

#include <cstdint>
#include <utility>

#include "engine/index/index_file.h"
#include "engine/index/set_commit.h"
#include "engine/index/set_names.h"
#include "engine/index/split_plan.h"
#include "engine/io/set_lock.h"

namespace karve {
namespace {

// The set's lock for as long as a commit is finished: none when this thread
// holds it already, or when it cannot be had for a cause other than another
// run (a folder no run may write in, where the record stays in any case).
class MomentaryLock {
 public:
  MomentaryLock(platform::FileServices& fs, std::filesystem::path path)
      : fs_(fs), path_(std::move(path)) {
    if (SetLockHeldHere(path_)) return;
    lock_ = fs_.LockSet(path_, false);
    busy_ = !lock_.valid() && Status::Failure(fs_.LastError(), path_, {}).IsBusy();
  }
  ~MomentaryLock() {
    if (lock_.valid()) fs_.UnlockSet(lock_, path_);
  }
  MomentaryLock(const MomentaryLock&) = delete;
  MomentaryLock& operator=(const MomentaryLock&) = delete;
  bool busy() const { return busy_; }

 private:
  platform::FileServices& fs_;
  const std::filesystem::path path_;
  platform::FileHandle lock_;
  bool busy_ = false;
};

Status RemoveRecord(platform::FileServices& fs, const std::filesystem::path& record) {
  if (fs.DeleteFile(record)) return Status::Ok();
  const Status s =
      Status::Failure(fs.LastError(), record, "cannot remove an unfinished commit record");
  return s.IsNotFound() ? Status::Ok() : s;
}

// What a commit's steps need of its record: the new counts, and whether it
// has the trailer every commit writes. The record is closed again before
// any step renames a file (Windows renames none that is open without
// sharing), so the checksums read, which keep the record open for their part
// hashes, live in here alone.
struct RecordCounts {
  std::uint64_t parts = 0;
  unsigned recovery = 0;
  bool trailer = false;
};
Status ReadRecordCounts(platform::FileServices& fs, const std::filesystem::path& record,
                        RecordCounts* out) {
  SplitInfo info;
  IndexChecksums sums;
  if (Status s = ReadIndexFileAsItStands(record, &info, &sums, fs); !s.ok()) return s;
  *out = RecordCounts{info.ullBlockCount, sums.recovery.count, sums.present};
  return Status::Ok();
}

}  // namespace

Status FinishCommit(platform::FileServices& fs, const std::filesystem::path& index_path) {
  const std::filesystem::path record = CommitRecordPathFor(index_path);
  RecordCounts counts;
  Status read = ReadRecordCounts(fs, record, &counts);
  if (read.IsNotFound()) return Status::Ok();
  // A live run's record is its own to finish (or to remove, while it is
  // still being written): the lock says whether its run is alive.
  const MomentaryLock lock(fs, LockPathFor(RebuiltPathFor(index_path)));
  if (lock.busy()) return Status::Ok();
  // A record cut short may have been one still being written: read again
  // under the lock, now that its run has ended one way or the other.
  if (read.IsDamaged() || read.IsShortFile()) read = ReadRecordCounts(fs, record, &counts);
  if (Status s = read; !s.ok()) {
    if (s.IsNotFound()) return Status::Ok();
    // Unreadable for now (a folder, no permission): leave it to the user.
    if (!s.IsDamaged() && !s.IsShortFile()) return s;
    // Cut short before it was synced, so before the commit point.
    return RemoveRecord(fs, record);
  }
  // Never written by a commit: a trailer is always there.
  if (!counts.trailer) return RemoveRecord(fs, record);
  return CompleteCommit(fs, CommitSteps{index_path, counts.parts, counts.recovery, true, nullptr});
}

}  // namespace karve
