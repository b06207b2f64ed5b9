// What a revert finds at its output name before it writes: nothing, the very
// file the index describes, or another file, which a front end may ask about
// before the revert replaces it.
#ifndef KARVE_ENGINE_READ_EXISTING_OUTPUT_H_
#define KARVE_ENGINE_READ_EXISTING_OUTPUT_H_

#include <cstdint>
#include <filesystem>

#include "engine/index/split_plan.h"
#include "engine/progress_observer.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

enum class ExistingOutputKind {
  kNone,       // no regular file there (a folder is RevertFile's to refuse)
  kSame,       // the index's total size and whole-file hash
  kDifferent,  // another size or other bytes, or an index without the
               // whole-file hash, which cannot vouch for the bytes
};

struct ExistingOutput {
  ExistingOutputKind kind = ExistingOutputKind::kNone;
  std::uint64_t size = 0;     // of the file found
  std::int64_t modified = 0;  // its last change of data, seconds since 1970 UTC
};

// Looks at the file at `output` (default: info.strFilePath) for a plan
// filled by ReadIndexFile, following a final link as a revert writing there
// would. The file is read, its bytes counted through `progress`, only when it
// has the index's total size and the index carries the whole file's hash. On
// success stores what was found in *out; fails with the system's code about
// the file when it is there but cannot be opened, measured or read, and with
// ErrorCancelled() when `progress` asks to stop.
Status FindExistingOutput(const SplitInfo& info, ExistingOutput* out, ProgressObserver* progress,
                          platform::FileServices& fs, const std::filesystem::path& output = {});

}  // namespace karve

#endif  // KARVE_ENGINE_READ_EXISTING_OUTPUT_H_
