// A revert's rebuild of the whole file into its output: the good parts
// copied, the lost ones rebuilt into their places.
#ifndef KARVE_ENGINE_RECOVERY_REBUILD_INTO_OUTPUT_H_
#define KARVE_ENGINE_RECOVERY_REBUILD_INTO_OUTPUT_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/index/split_plan.h"
#include "engine/io/progress_count.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// For a revert: fills `output` (open for reading and writing, with the
// file's length) with the file, copying each good part and rebuilding the
// others from the recovery files into their places. Parts and recovery files
// are only read. *rebuilt gets the numbers of the parts rebuilt.
Status RebuildIntoOutput(const SplitInfo& info, platform::FileHandle output,
                         const std::filesystem::path& output_path, ProgressCount& run,
                         platform::FileServices& fs, std::vector<std::int32_t>* rebuilt);

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_REBUILD_INTO_OUTPUT_H_
