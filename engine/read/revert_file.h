// Joining the part files of an index back into the file that was split.
//
// One operation, shown through its Owner: "Revert OK." and 1, or the
// failure's message and 0 (engine/status.h, Report). Nothing is returned
// through the plan, which is only read.
#ifndef KARVE_ENGINE_READ_REVERT_FILE_H_
#define KARVE_ENGINE_READ_REVERT_FILE_H_

#include "engine/owner.h"
#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/index/split_plan.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr char kRevertOkMessage[] = "Revert OK.";

// Rebuilds the file from the parts named after info.strFilePath, for a plan
// filled by ReadIndexFile, at `output` (default: info.strFilePath).
// Checks first: the plan must describe a rebuild, every part that holds data
// must be there at its full size, and the output may be neither the index nor
// a part, nor a folder. Then the bytes go into "<output>.karve-partial", each
// part's bytes as written there checked against the index's checksums when
// it carries them, and that file takes the output's name only when complete
// (synced to the disk first, and the folder after, unless `options` says
// otherwise). On any failure, a stop asked for by
// the observer included, it is removed and the file at the output path is
// left as it was. A part's hash that can no longer be read from the index
// is such a failure, about the index. Shows "Revert OK." and returns 1, or "Error Code:%d" and 0.
int RevertFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress = nullptr,
               platform::FileServices& fs = platform::SystemFileServices(),
               const std::filesystem::path& output = {}, const WriteOptions& options = {});

}  // namespace karve

#endif  // KARVE_ENGINE_READ_REVERT_FILE_H_
