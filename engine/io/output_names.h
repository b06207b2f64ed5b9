// The checks of the names a run writes its files under, before a byte is
// written, and the permission bits files rebuilt from a set get: split,
// revert and repair share them.
#ifndef KARVE_ENGINE_IO_OUTPUT_NAMES_H_
#define KARVE_ENGINE_IO_OUTPUT_NAMES_H_

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>

#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// What a name is told that a case-blind file system takes for one of the
// set's names (IsSetNameInAnotherCase).
inline constexpr char kSetNameInAnotherCaseText[] =
    "the set has a file of this name in another case, which a file system that ignores case "
    "takes for this file";

// Files a run reads, and what a name that is one of them is told.
struct InputFiles {
  std::span<const platform::FileId> ids;
  const char* what;
};

// Refuses `name` when the file there is one of `inputs`: ErrorSameFile()
// about `name`, saying the `what` of the first list that has it. A name
// with nothing there is no input.
Status RefuseInput(platform::FileServices& fs, const std::filesystem::path& name,
                   std::initializer_list<InputFiles> inputs);

// Refuses a folder at `name` (a link to one is no folder): ErrorIsFolder()
// about `name`, saying `what`. Ok when the system cannot tell; creating the
// file will.
Status RefuseFolderAt(platform::FileServices& fs, const std::filesystem::path& name,
                      const char* what);

// Refuses a `name` longer than `folder` allows: ErrorNameTooLong() about
// it. Ok when the folder cannot say; creating the file will.
Status CheckNameLength(platform::FileServices& fs, const std::filesystem::path& folder,
                       const std::filesystem::path& name);

// The permission bits of files rebuilt from a set: the open index's, as a
// split gave every file of the set its source's; kDefaultPermissions when
// `index` is not open or cannot tell.
std::uint32_t SetPermissions(platform::FileServices& fs, platform::FileHandle index);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_OUTPUT_NAMES_H_
