// One run at a time changes a set: split, stream split, repair and both
// reverts hold the set's lock (F.karve-lock beside F.INDEX) for their whole
// run. Without it a repair took a re-split's closed temporary part for a
// killed run's leftover and replaced it, and the split then committed the
// repair's bytes as its own. Holding it is also what makes a temporary file
// of the set a leftover: no live run can own one then.
//
// The lock dies with its holder's process, so nothing a kill leaves behind
// blocks the next run.
#ifndef KARVE_ENGINE_IO_SET_LOCK_H_
#define KARVE_ENGINE_IO_SET_LOCK_H_

#include <filesystem>

#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/progress_observer.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

class SetLock {
 public:
  // The set named after `base` (F of F.INDEX).
  SetLock(platform::FileServices& fs, std::filesystem::path base);
  ~SetLock();
  SetLock(const SetLock&) = delete;
  SetLock& operator=(const SetLock&) = delete;

  // Takes the lock. Held by this thread already (a front end that holds it
  // for a whole command): nothing more to take. Held by another run: with
  // `wait`, waits, telling `progress` and stopping when it asks (then a
  // cancelled Status), or without an observer waits until it is free;
  // without `wait`, fails with platform::ErrorBusy() about the set. A lock
  // file that cannot be made because the medium is read-only lets the run
  // go on without it (no run can change that folder either), telling
  // `progress` (OnUnlocked); any other cause (a folder, link or FIFO at its
  // name, no handles, no room, a bad disk) fails, about the lock file.
  Status Take(ProgressObserver* progress, bool wait);

  // This run, or an outer one of this thread, holds the set.
  bool held() const { return held_; }
  // Take had to wait for another run: what was read of the set before may
  // be of a set since replaced.
  bool waited() const { return waited_; }
  // Take went on without the lock: the set lies on a read-only medium.
  bool unlocked() const { return unlocked_; }

 private:
  // Whether the last LockSet failed because another run holds the set.
  bool LockIsBusy() { return Status::Failure(fs_.LastError(), path_, {}).IsBusy(); }

  platform::FileServices& fs_;
  const std::filesystem::path base_;
  const std::filesystem::path path_;
  platform::FileHandle lock_;  // valid when this object took it
  bool held_ = false;
  bool waited_ = false;
  bool unlocked_ = false;
};

// The sets whose lock this thread holds, by their lock files' paths (see
// LockPathFor): a run that holds one finishes a commit it finds, and a run
// nested in another of the same thread takes no second lock.
void NoteSetLockHeld(const std::filesystem::path& lock_path, bool held);
bool SetLockHeldHere(const std::filesystem::path& lock_path);

// The plan `read` was read from its index before the run held the set. A
// run that had to wait reads the index again: another run may have
// replaced the set meanwhile, and the plan of the new set and its checksums
// are then *fresh and *fresh_sums (the part folders those of `read_sums`).
// Gives true when they were: false while the set is the same, and `read`
// with `read_sums` is the plan to run on.
bool PlanAsItStands(const SplitInfo& read, const IndexChecksums& read_sums, const SetLock& lock,
                    platform::FileServices& fs, SplitInfo* fresh, IndexChecksums* fresh_sums);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_SET_LOCK_H_
