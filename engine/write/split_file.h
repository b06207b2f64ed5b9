// Splitting a file into its index and part files through mapped views.
#ifndef KARVE_ENGINE_WRITE_SPLIT_FILE_H_
#define KARVE_ENGINE_WRITE_SPLIT_FILE_H_

#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/index/split_plan.h"
#include "platform/file_services.h"

namespace karve {

// What a split did, for the front end to say.
struct SplitResult {
  SplitInfo written;       // the plan written (a stream's is known only at its end)
  bool read_back = false;  // the set was read back from the medium after the commit
};

// Carries out a plan made by QuerySplitInfo/ComputeBlockCount: writes
// <base>.PART_1..n, then <base>.INDEX with the checksums of the parts as
// written, where <base> is `output_base` (default: info.strFilePath). The
// new set replaces an old one as a whole (see PartSetWriter): every file
// stays "<name>.karve-partial", created with the source's permission bits,
// until all are complete; then the old index goes, the parts take their
// names, the old set's parts past the new count go, and the index comes
// last, synced with the parts unless `options` says otherwise. A source
// whose size or times change during the run fails it. Copies go through
// windows of at most MAP_WINDOW_SIZE bytes. Ok, with *result (may be null)
// filled; or the failure (its site says which view failed), leaving no file
// of the run and the old set as it was. A plan that breaks the rule of
// ComputeBlockCount (a block below MIN_BLOCK_SIZE, a count that is not the
// rounded-up quotient) fails with ErrorInvalidData() before anything is
// written.
Status SplitFile(const SplitInfo& info, ProgressObserver* progress, platform::FileServices& fs,
                 const std::filesystem::path& output_base, const SplitOptions& options,
                 SplitResult* result);

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_SPLIT_FILE_H_
