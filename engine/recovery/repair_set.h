// Repairing a set in place: its lost files rebuilt from its recovery files.
// A revert's rebuilds, which leave the set as it is, are in
// rebuild_as_copied.h, rebuild_into_output.h and rebuilt_parts.h.
//
// Every rebuilt byte is checked against the index before it counts: a part
// against its hash, a recovery file against its own. Memory stays bounded
// by the coder's budget plus a copy buffer, whatever the block size.
#ifndef KARVE_ENGINE_RECOVERY_REPAIR_SET_H_
#define KARVE_ENGINE_RECOVERY_REPAIR_SET_H_

#include <filesystem>
#include <string>
#include <vector>

#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/io/part_check.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// The words for a set that cannot be repaired: "4 damaged in one group, 1
// more recovery file would be needed: not repairable".
std::string NotRepairableText(const SetDamage& damage);

// What stops a repair of these findings before it starts, though the set
// could be rebuilt: a folder where a rebuilt file belongs. Ok when nothing.
Status RepairBlocker(platform::FileServices& fs, const PartCheck& parts,
                     const RecoveryCheck& recovery);

// Rebuilds, for the findings of a full check (CheckParts with checksums,
// CheckRecoveryFiles with compare), every missing or damaged part and
// recovery file: each under its temporary name, checked against the index,
// synced, then given its name. When the set cannot be repaired, fails with
// ErrorInvalidData() before anything is touched, as it does when
// RepairBlocker() says no. A rebuilt file that does not match the index
// (its hash in the index was never its own) stays out while the others
// take their places, and the run fails naming it. *rebuilt lists the files
// given their names, in order, also when the run fails. Holds the set's
// lock (engine/io/set_lock.h) for the run; a caller that checked the set
// should hold it from before the check, as a set replaced meanwhile fails
// with ErrorChanged().
Status RepairSet(const SplitInfo& info, const IndexChecksums& sums, const PartCheck& parts,
                 const RecoveryCheck& recovery, ProgressObserver* progress,
                 platform::FileServices& fs, const RepairSetOptions& options,
                 std::vector<std::filesystem::path>* rebuilt);

// True when a revert of a set with these checksums may rebuild lost parts.
inline bool CanRebuild(const IndexChecksums& sums) {
  return sums.present && sums.recovery.count != 0 && RecoveryAvailable();
}

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_REPAIR_SET_H_
