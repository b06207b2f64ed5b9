// How a new set becomes the set, in steps that a kill or power cut can stop
// anywhere and the next command finishes.
//
// A writer puts every file of the new set under its temporary name, syncs
// them and the folder (so that no file system keeps the record's name
// without theirs), and then writes the new index as the commit record,
// "<index>.karve-commit", synced, and syncs the folder: from that moment the
// new set is the set. Before it, the old set stands whole (its index is never
// touched earlier) and the temporary files are leftovers. After it, the
// parts and recovery files take their names, the folder is synced (so that
// no file system writes the index's name before the parts'), the old set's
// files past the new counts go, the record takes the index's name, and the
// folder is synced again. Whoever finds a record finishes those steps first:
// the writer itself, or the next command that reads the set's index.
#ifndef KARVE_ENGINE_INDEX_SET_COMMIT_H_
#define KARVE_ENGINE_INDEX_SET_COMMIT_H_

#include <cstdint>
#include <filesystem>

#include "engine/index/set_names.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// "<index>.karve-commit": the new index, while the set takes it on.
std::filesystem::path CommitRecordPathFor(const std::filesystem::path& index_path);

// What the steps after the commit point need to know.
struct CommitSteps {
  std::filesystem::path index_path;
  std::uint64_t parts = 0;      // the new set's parts, numbered from 1
  unsigned recovery_files = 0;  // and recovery files
  bool durable = true;          // the folder synced between the steps
  // A file that must stay whatever its name (the split's source), when known.
  const platform::FileId* keep = nullptr;
};

// The steps after the commit point: each temporary part and recovery file of
// the new counts that is still there takes its name, the folder is synced,
// the old set's parts and recovery files past the new counts are removed,
// the record takes the index's name, and the folder is synced. Each step may
// already be done. Fails with the system's code about the file a step failed
// on; the record then stays for the next command to finish.
Status CompleteCommit(platform::FileServices& fs, const CommitSteps& steps);

// Finishes a commit that a kill or power cut stopped after its commit point,
// if a record stands beside `index_path`. Only the run that holds the set's
// lock (engine/io/set_lock.h) may: a record found while this thread does not
// hold it is finished under the lock taken for the moment, and left alone
// when another run holds it (its own commit, which that run finishes). A record that is not a
// whole, sound index was never a commit point (it is synced before it becomes one): it is removed
// and the old set stays the set. Ok when there is nothing to finish. The record's own numbers give
// the counts; which file was split is not known then, so old parts past the new count stay where
// they are (the index's count is what any reader joins).
Status FinishCommit(platform::FileServices& fs, const std::filesystem::path& index_path);

// The sets whose lock this thread holds, by their lock files' paths (see
// LockPathFor): a run that holds one finishes a commit it finds, and a run
// nested in another of the same thread takes no second lock. Kept by
// engine/io/set_lock.h.
void NoteSetLockHeld(const std::filesystem::path& lock_path, bool held);
bool SetLockHeldHere(const std::filesystem::path& lock_path);

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_SET_COMMIT_H_
