// Joining the part files of an index back into the file that was split.
#ifndef KARVE_ENGINE_REVERT_FILE_H_
#define KARVE_ENGINE_REVERT_FILE_H_

#include "engine/owner.h"
#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr char kRevertOkMessage[] = "Revert OK.";

// Rebuilds info.strFilePath from its parts, for a plan filled by
// ReadIndexFile. Checks first, writes second: the plan must describe a rebuild
// and every part that holds data must be there at its full size before the
// output is created, so a revert that cannot succeed leaves any file at the
// output path alone. Then the output is created at its full size and every
// part copied into place through flushed views. Shows "Revert OK." and
// returns 1, or "Error Code:%d" and 0.
int RevertFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress = nullptr,
               platform::FileServices& fs = platform::SystemFileServices());

}  // namespace karve

#endif  // KARVE_ENGINE_REVERT_FILE_H_
