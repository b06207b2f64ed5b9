/*
 * Puts a question about an output name to the file system and takes no answer as no objection: a
 * check whose query fails returns ok, and SetPermissions falls back to the default bits.
 */
#include "engine/io/output_names.h"

#include <algorithm>
#include <string>

namespace karve {

Status RefuseInput(platform::FileServices& fs, const std::filesystem::path& name,
                   std::initializer_list<InputFiles> inputs) {
  platform::FileId id;
  if (!fs.GetPathId(name, &id)) return Status::Ok();
  for (const InputFiles& input : inputs) {
    // Compares file identity, not spelling, so a second path to an input file is refused too.
    if (std::find(input.ids.begin(), input.ids.end(), id) != input.ids.end())
      return Status::Named(StatusKind::kSameFile, name, input.what);
  }
  return Status::Ok();
}

Status RefuseFolderAt(platform::FileServices& fs, const std::filesystem::path& name,
                      const char* what) {
  platform::FileKind kind;
  if (fs.GetPathKind(name, platform::FollowLink::kNo, &kind) && kind == platform::FileKind::kFolder)
    return Status::Named(StatusKind::kIsFolder, name, what);
  return Status::Ok();
}

Status CheckNameLength(platform::FileServices& fs, const std::filesystem::path& folder,
                       const std::filesystem::path& name) {
  std::size_t most = 0;
  if (!fs.GetMaxNameLength(folder, &most)) return Status::Ok();
  // Only the last component is measured, in native path characters: with a limit of 255, 255 pass
  // and 256 are refused.
  if (name.filename().native().size() > most) {
    return Status::Named(
        StatusKind::kNameTooLong, name,
        "this name is longer than the folder allows (" + std::to_string(most) + ")");
  }
  return Status::Ok();
}

std::uint32_t SetPermissions(platform::FileServices& fs, platform::FileHandle index) {
  std::uint32_t permissions = platform::kDefaultPermissions;
  // Returns the constant, not the local, which a failed query may have changed.
  if (!index.valid() || !fs.GetPermissions(index, &permissions))
    return platform::kDefaultPermissions;
  return permissions;
}

}  // namespace karve
