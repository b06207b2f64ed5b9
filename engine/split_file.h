// Splitting a file into its index and part files.
//
// One operation, shown through its Owner: "Karve OK." and 1, or the
// failure's message and 0 (engine/status.h, Report). Nothing is returned
// through the plan, which is only read.
#ifndef KARVE_ENGINE_SPLIT_FILE_H_
#define KARVE_ENGINE_SPLIT_FILE_H_

#include "engine/owner.h"
#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr char kKarveOkMessage[] = "Karve OK.";

// Carries out a plan made by QuerySplitInfo/ComputeBlockCount: writes
// <base>.PART_1..n in order, then <base>.INDEX with the parts' checksums,
// where <base> is `output_base` (default: info.strFilePath). Every file is
// written as "<name>.karve-partial", created with the source's permission
// bits, and renamed to its name once complete; an old index is removed before
// the first part is touched and the new one takes its name last, so an index
// only ever stands beside a complete set. Copies go through windows of at
// most MAP_WINDOW_SIZE bytes. Shows "Karve OK." and returns 1, or shows the
// failure ("Error Code:%d", "lpMapAddr Error Code:%d", "lpCMapAddr Error
// Code:%d") and returns 0, leaving no temporary file; a stop asked for by the
// observer also removes the parts this run finished. When the index's name
// cannot be taken nothing is shown and nothing else is touched. A plan that
// breaks the rule of ComputeBlockCount (a block below MIN_BLOCK_SIZE, a count
// that is not the rounded-up quotient) fails with ErrorInvalidData() before
// anything is written.
int SplitFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress = nullptr,
              platform::FileServices& fs = platform::SystemFileServices(),
              const std::filesystem::path& output_base = {});

}  // namespace karve

#endif  // KARVE_ENGINE_SPLIT_FILE_H_
