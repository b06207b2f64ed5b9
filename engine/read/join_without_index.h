// Joining a set's parts when its index is lost and no recovery file holds a
// copy of it: the parts' own sizes are all there is to go by.
#ifndef KARVE_ENGINE_READ_JOIN_WITHOUT_INDEX_H_
#define KARVE_ENGINE_READ_JOIN_WITHOUT_INDEX_H_

#include <filesystem>

#include "engine/progress_observer.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/read/revert_file.h"
#include "engine/status.h"
#include "engine/write_options.h"
#include "platform/file_services.h"

namespace karve {

// The plan the parts of `file` (file.PART_1 .. n, every number of its
// folder's listing up to the highest) describe, when they describe one:
// none missing, each but the last one block long (the first's length), the
// last from 1 byte to a block. On success *plan holds the numbers and
// strFilePath = `file`, with no index and no checksums. Otherwise
// ErrorInvalidData() about the part that breaks the rule, or the system's
// code about one that cannot be opened or measured (ErrorFileNotFound()
// about file.PART_1 when the set has no part).
Status PlanFromParts(platform::FileServices& fs, const std::filesystem::path& file,
                     SplitInfo* plan);

// As RevertFile (engine/read/revert_file.h) for the plan PlanFromParts
// finds, measured under the set's lock: the same temporary output, sync and
// rename, and the same refusal of an output that is one of the parts. No
// byte is checked against a checksum: there is none. *plan gets the plan
// joined (or found) for the front end to describe; *result as RevertFile's.
Status RevertWithoutIndex(const std::filesystem::path& file, SplitInfo* plan,
                          ProgressObserver* progress, platform::FileServices& fs,
                          const std::filesystem::path& output, const RevertOptions& options,
                          RevertResult* result);

}  // namespace karve

#endif  // KARVE_ENGINE_READ_JOIN_WITHOUT_INDEX_H_
