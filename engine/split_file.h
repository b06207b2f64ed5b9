// Splitting a file into its index and part files through mapped views.
#ifndef KARVE_ENGINE_SPLIT_FILE_H_
#define KARVE_ENGINE_SPLIT_FILE_H_

#include "engine/owner.h"
#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr char kKarveOkMessage[] = "Karve OK.";

// Carries out a plan made by QuerySplitInfo/ComputeBlockCount: writes
// F.INDEX, then F.PART_1..n in order, each created at its final size and
// filled through views of at most MAP_WINDOW_SIZE bytes (parts above that in
// flushed windows). Shows "Karve OK." and returns 1, or shows the failure
// ("Error Code:%d", "lpMapAddr Error Code:%d", "lpCMapAddr Error Code:%d")
// and returns 0. When the index cannot be written nothing is shown and
// nothing else is touched. Every view and handle is released on return.
int SplitFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress = nullptr,
              platform::FileServices& fs = platform::SystemFileServices());

}  // namespace karve

#endif  // KARVE_ENGINE_SPLIT_FILE_H_
