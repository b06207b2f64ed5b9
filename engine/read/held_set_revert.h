// What every revert does around its own work: what it throws becomes its
// failure (GuardedRun), the set is held while its parts are read, and the
// plan run is the set's as it stands once held.
#ifndef KARVE_ENGINE_READ_HELD_SET_REVERT_H_
#define KARVE_ENGINE_READ_HELD_SET_REVERT_H_

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "engine/guarded_run.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/io/set_lock.h"
#include "engine/progress_observer.h"
#include "engine/read/revert_result.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// Holds the set of `info` (waiting for another run with `wait`), then runs
// what `make` makes of the plan as it stands and its checksums (an object
// with Run() and rebuilt()). A failure it throws is about `subject`. On success *result
// (may be null) gets the parts rebuilt.
template <typename Make>
Status RevertOnHeldSet(platform::FileServices& fs, const SplitInfo& info,
                       const IndexChecksums& sums, ProgressObserver* progress, bool wait,
                       const std::filesystem::path& subject, RevertResult* result, Make&& make) {
  std::vector<std::int32_t> rebuilt;
  const Status status = GuardedRun(subject, "the revert", [&] {
    // No run replaces the set while its parts are read.
    SetLock lock(fs, info.strFilePath);
    if (Status s = lock.Take(progress, wait); !s.ok()) return s;
    SplitInfo fresh;
    IndexChecksums fresh_sums;
    auto reverter = PlanAsItStands(info, sums, lock, fs, &fresh, &fresh_sums)
                        ? make(fresh, fresh_sums)
                        : make(info, sums);
    Status s = reverter.Run();
    rebuilt = reverter.rebuilt();
    return s;
  });
  if (status.ok() && result != nullptr) result->rebuilt = std::move(rebuilt);
  return status;
}

}  // namespace karve

#endif  // KARVE_ENGINE_READ_HELD_SET_REVERT_H_
