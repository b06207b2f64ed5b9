// A stream revert's lost parts, rebuilt from the recovery files into files
// of their own, since a stream cannot take them in their places.
#ifndef KARVE_ENGINE_RECOVERY_REBUILT_PARTS_H_
#define KARVE_ENGINE_RECOVERY_REBUILT_PARTS_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/io/part_check.h"
#include "engine/io/temporary_file.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// Lost parts rebuilt into files of their own, for a revert that cannot
// write them into its output (a stream): part number to file. The files go
// with the object.
struct RebuiltParts {
  std::map<std::int32_t, std::unique_ptr<TemporaryFile>> files;
};

// For a stream revert: rebuilds each part that `lost` lists (a full check's
// findings) from the recovery files into a temporary file in `folder`,
// checked against the index before it counts, and read through its handle
// alone: where the system allows, the file has no name from its creation on,
// so a run killed at any point leaves nothing in `folder`. The set is only read. Fails
// with ErrorInvalidData() when the set cannot be repaired, before any file
// is made.
Status RebuildLostParts(const SplitInfo& info, const IndexChecksums& sums, const PartCheck& lost,
                        const std::filesystem::path& folder, platform::FileServices& fs,
                        RebuiltParts* out);

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_REBUILT_PARTS_H_
