// Removing, renaming and listing names in a folder.
#include "platform/linux/linux_file_services.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace karve::platform {

bool LinuxFileServices::DeleteFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return Fail(errno);
  return true;
}

bool LinuxFileServices::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces an existing `to` in one step; across file systems it fails with EXDEV. The new name
  // is sure to survive a crash only after SyncFolder.
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno);
  return true;
}

bool LinuxFileServices::ListFolder(const std::filesystem::path& folder,
                                   std::vector<std::filesystem::path>* names) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return Fail(errno);
  names->clear();
  // readdir answers null both at the end and on failure; errno, cleared first, tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(std::string(name));
  }
  const int code = errno;
  ::closedir(dir);
  // On this failure `names` keeps the entries read so far.
  if (code != 0) return Fail(code);
  return true;
}

}  // namespace karve::platform
