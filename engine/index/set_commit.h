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
// folder is synced again. Whoever finds a record and is about to write the
// set finishes those steps first (engine/io/finish_commit.h): the writer
// itself, or the next command that writes the set. A command that only reads
// takes the record for the index and a part still under its temporary name
// for the part, and changes nothing (engine/index/index_file.h).
#ifndef KARVE_ENGINE_INDEX_SET_COMMIT_H_
#define KARVE_ENGINE_INDEX_SET_COMMIT_H_

#include <cstdint>
#include <filesystem>

#include "engine/index/set_names.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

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

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_SET_COMMIT_H_
