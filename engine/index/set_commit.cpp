#include "engine/index/set_commit.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "engine/index/split_plan.h"

namespace karve {
namespace {

Status SyncFolder(platform::FileServices& fs, const std::filesystem::path& folder, bool durable) {
  if (durable && !fs.SyncFolder(folder))
    return Status::Failure(fs.LastError(), folder, "cannot write the folder to the disk");
  return Status::Ok();
}

// Which numbered file of the set a name in the folder is: a part or recovery
// file, final or temporary, with its number.
struct SetName {
  bool part = false;
  bool recovery = false;
  bool temporary = false;
  std::uint64_t n = 0;
};

SetName Classify(NativeView name, const std::filesystem::path& base) {
  static const auto suffix = NativeAscii(kTemporarySuffix);
  const auto part_prefix = base.filename().native() + NativeAscii(".PART_");
  const auto recovery_prefix = base.filename().native() + NativeAscii(".RECOVERY_");
  SetName out;
  if (name.ends_with(suffix)) {
    out.temporary = true;
    name.remove_suffix(suffix.size());
  }
  if (ParsePartNumber(name, part_prefix, &out.n)) {
    out.part = true;
  } else if (ParsePartNumber(name, recovery_prefix, &out.n)) {
    out.recovery = true;
  }
  return out;
}

// Removes `path`; nothing there is no failure.
Status RemoveIfThere(platform::FileServices& fs, const std::filesystem::path& path,
                     const char* what) {
  if (fs.DeleteFile(path)) return Status::Ok();
  const Status s = Status::Failure(fs.LastError(), path, what);
  return s.IsNotFound() ? Status::Ok() : s;
}

}  // namespace

std::filesystem::path CommitRecordPathFor(const std::filesystem::path& index_path) {
  std::filesystem::path p = index_path;
  p += kCommitSuffix;
  return p;
}

Status CompleteCommit(platform::FileServices& fs, const CommitSteps& steps) {
  const std::filesystem::path base = RebuiltPathFor(steps.index_path);
  const std::filesystem::path folder = steps.index_path.parent_path();
  std::vector<std::filesystem::path> names;
  if (!fs.ListFolder(folder, &names))
    return Status::Failure(fs.LastError(), folder, "cannot list the set's folder");
  // The new files take their names: those still under a temporary one, in
  // the order of their numbers.
  struct Move {
    bool recovery;
    std::uint64_t n;
    std::filesystem::path from;
  };
  std::vector<Move> moves;
  for (const auto& name : names) {
    const SetName s = Classify(name.native(), base);
    const bool ours = (s.part && s.n <= steps.parts) || (s.recovery && s.n <= steps.recovery_files);
    if (s.temporary && ours) moves.push_back({s.recovery, s.n, folder / name});
  }
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    return a.recovery != b.recovery ? b.recovery : a.n < b.n;
  });
  for (const Move& m : moves) {
    const std::filesystem::path to = m.recovery ? RecoveryPathFor(base, static_cast<unsigned>(m.n))
                                                : PartPathFor(base, static_cast<std::int32_t>(m.n));
    if (!fs.Rename(m.from, to))
      return Status::Failure(fs.LastError(), to, "cannot give the file its name");
  }
  // Every part's name on the disk before the index's.
  if (Status s = SyncFolder(fs, folder, steps.durable); !s.ok()) return s;
  // No file of the old set stays beside the new index: its parts and
  // recovery files past the new counts go (never the file that was split).
  if (steps.keep != nullptr) {
    for (const auto& name : names) {
      const SetName s = Classify(name.native(), base);
      const bool old = !s.temporary && ((s.part && s.n > steps.parts) ||
                                        (s.recovery && s.n > steps.recovery_files));
      if (!old) continue;
      const std::filesystem::path path = folder / name;
      platform::FileId id;
      if (fs.GetPathId(path, &id) && id == *steps.keep) continue;
      if (Status s =
              RemoveIfThere(fs, path, "cannot remove this file of the old set, past the new count");
          !s.ok())
        return s;
    }
  }
  if (!fs.Rename(CommitRecordPathFor(steps.index_path), steps.index_path)) {
    const Status s =
        Status::Failure(fs.LastError(), steps.index_path, "cannot write the index file");
    if (!s.IsNotFound()) return s;
  }
  return SyncFolder(fs, folder, steps.durable);
}

namespace {

thread_local std::vector<std::filesystem::path> t_held_locks;

std::filesystem::path HeldKey(const std::filesystem::path& lock_path) {
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(lock_path, error);
  return (error ? lock_path : full).lexically_normal();
}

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

Status FinishCommit(platform::FileServices& fs, const std::filesystem::path& index_path) {
  const std::filesystem::path record = CommitRecordPathFor(index_path);
  SplitInfo info;
  Status read = ReadIndexFileAsItStands(record, &info, fs);
  if (read.IsNotFound()) return Status::Ok();
  // A live run's record is its own to finish (or to remove, while it is
  // still being written): the lock says whether its run is alive.
  const MomentaryLock lock(fs, LockPathFor(RebuiltPathFor(index_path)));
  if (lock.busy()) return Status::Ok();
  // A record cut short may have been one still being written: read again
  // under the lock, now that its run has ended one way or the other.
  if (read.IsDamaged() || read.IsShortFile()) read = ReadIndexFileAsItStands(record, &info, fs);
  if (Status s = read; !s.ok()) {
    if (s.IsNotFound()) return Status::Ok();
    // Unreadable for now (a folder, no permission): leave it to the user.
    if (!s.IsDamaged() && !s.IsShortFile()) return s;
    // Cut short before it was synced, so before the commit point.
    return RemoveIfThere(fs, record, "cannot remove an unfinished commit record");
  }
  if (!info.checksums.present) {
    // Never written by a commit: a trailer is always there.
    return RemoveIfThere(fs, record, "cannot remove an unfinished commit record");
  }
  // The files are closed before they are renamed (Windows renames none that
  // is open without sharing).
  const std::uint64_t parts = info.ullBlockCount;
  const unsigned recovery = info.checksums.recovery.count;
  info = SplitInfo{};
  return CompleteCommit(fs, CommitSteps{index_path, parts, recovery, true, nullptr});
}

}  // namespace karve
