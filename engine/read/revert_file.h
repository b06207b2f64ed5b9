// Joining the part files of an index back into the file that was split.
//
// Nothing is returned through the plan, which is only read.
#ifndef KARVE_ENGINE_READ_REVERT_FILE_H_
#define KARVE_ENGINE_READ_REVERT_FILE_H_

#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/read/revert_result.h"
#include "platform/file_services.h"

namespace karve {

// Rebuilds the file from the parts named after info.strFilePath, for a plan
// and its checksums `sums` filled by ReadIndexFile, at `output` (default: info.strFilePath).
// Checks first: the plan must describe a rebuild, every part that holds data
// must be there at its full size, and the output may be neither the index nor
// a part, nor a folder. Then the bytes go into "<output>.karve-partial", each
// part's bytes as written there checked against the index's checksums when
// it carries them, and that file takes the output's name only when complete
// (synced to the disk first, and the folder after, unless `options` says
// otherwise). On any failure, a stop asked for by
// the observer included, it is removed and the file at the output path is
// left as it was. A part's hash that can no longer be read from the index
// is such a failure, about the index. On success *result (may be null) is
// filled.
Status RevertFile(const SplitInfo& info, const IndexChecksums& sums, ProgressObserver* progress,
                  platform::FileServices& fs, const std::filesystem::path& output,
                  const RevertOptions& options, RevertResult* result);

}  // namespace karve

#endif  // KARVE_ENGINE_READ_REVERT_FILE_H_
