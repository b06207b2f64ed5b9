#include "engine/io/set_lock.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "engine/io/progress_count.h"

namespace karve {
namespace {

// How often a waiting run asks again, and lets its observer stop it.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

thread_local std::vector<std::filesystem::path> t_held_locks;

std::filesystem::path HeldKey(const std::filesystem::path& lock_path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(lock_path, error);
  return (error ? lock_path : full).lexically_normal();
}

}  // namespace

void NoteSetLockHeld(const std::filesystem::path& lock_path, bool held) {
  const std::filesystem::path key = HeldKey(lock_path);
  const auto at = std::find(t_held_locks.begin(), t_held_locks.end(), key);
  if (held && at == t_held_locks.end()) t_held_locks.push_back(key);
  if (!held && at != t_held_locks.end()) t_held_locks.erase(at);
}

bool SetLockHeldHere(const std::filesystem::path& lock_path) {
  if (t_held_locks.empty()) return false;
  const std::filesystem::path key = HeldKey(lock_path);
  return std::find(t_held_locks.begin(), t_held_locks.end(), key) != t_held_locks.end();
}

SetLock::SetLock(platform::FileServices& fs, std::filesystem::path base)
    : fs_(fs), base_(std::move(base)), path_(LockPathFor(base_)) {}

SetLock::~SetLock() {
  if (!lock_.valid()) return;
  NoteSetLockHeld(path_, false);
  fs_.UnlockSet(lock_, path_);
}

Status SetLock::Take(ProgressObserver* progress, bool wait) {
  // An index named ".INDEX" alone names no set: the run fails on that.
  if (!base_.has_filename()) return Status::Ok();
  if (held_ || SetLockHeldHere(path_)) {
    held_ = true;
    return Status::Ok();
  }
  lock_ = fs_.LockSet(path_, false);
  if (!lock_.valid() && LockIsBusy()) {
    if (!wait)
      return Status::Named(StatusKind::kBusy, base_, "another Karve is working on this set");
    waited_ = true;
    if (progress == nullptr) {
      lock_ = fs_.LockSet(path_, true);
    } else {
      for (bool first = true;; first = false) {
        if (!progress->OnWaiting(base_, first)) return CancelledStatus(base_);
        if (!first) std::this_thread::sleep_for(kWaitStep);
        lock_ = fs_.LockSet(path_, false);
        if (lock_.valid() || !LockIsBusy()) break;
      }
    }
  }
  if (!lock_.valid()) {
    const Status failure =
        Status::Failure(fs_.LastError(), path_, "cannot open the set's lock file");
    // Only where nothing can be written at all may a run go on without
    // the lock: anywhere else an unlocked run interleaves with a locked one.
    if (failure.IsReadOnlyMedium()) {
      unlocked_ = true;
      if (progress != nullptr) progress->OnUnlocked(base_);
      return Status::Ok();
    }
    if (failure.IsNotRegularFile())
      return failure.Retold(path_, "the set's lock file is not a regular file");
    return failure;
  }
  held_ = true;
  NoteSetLockHeld(path_, true);
  return Status::Ok();
}

bool PlanAsItStands(const SplitInfo& read, const IndexChecksums& read_sums, const SetLock& lock,
                    platform::FileServices& fs, SplitInfo* fresh, IndexChecksums* fresh_sums) {
  if (!lock.waited() || read_sums.index_path.empty()) return false;
  // Read as any reader reads it: a commit left cut short is read as the new
  // set it made, and only a command that writes the set finishes it.
  SplitInfo now;
  IndexChecksums b;
  if (!ReadIndexFile(read_sums.index_path, &now, &b, fs).ok())
    return false;  // gone or unreadable: the run fails on the parts as read
  // The same set written again (a re-split of the same bytes alike) is the
  // one read: its parts are the same files.
  const auto& a = read_sums;
  if (read.ullTotalSize == now.ullTotalSize && read.ullBlockSize == now.ullBlockSize &&
      read.ullBlockCount == now.ullBlockCount && a.present == b.present &&
      a.committing == b.committing &&
      (!a.present || (a.file == b.file && a.recovery.count == b.recovery.count)))
    return false;
  // Where the front end said the parts lie is its own, not the index's.
  b.part_folders = read_sums.part_folders;
  *fresh = std::move(now);
  *fresh_sums = std::move(b);
  return true;
}

}  // namespace karve
