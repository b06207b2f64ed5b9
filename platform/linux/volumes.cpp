// What a folder's volume allows and holds: name length, free room, file system, removable.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace karve::platform {

namespace {

constexpr decltype(statfs::f_type) kExfatMagic = 0x2011BAB0;

}  // namespace

bool LinuxFileServices::GetMaxNameLength(const std::filesystem::path& folder, std::size_t* length) {
  errno = 0;
  const long n = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (n < 0) {
    if (errno != 0 && errno != EINVAL) return Fail(errno);
    *length = 255;  // no answer: Linux's own limit
  } else {
    *length = static_cast<std::size_t>(n);
  }
  return true;
}

bool LinuxFileServices::GetVolumeFacts(const std::filesystem::path& folder, VolumeFacts* facts) {
  const char* name = folder.empty() ? "." : folder.c_str();
  struct statvfs room;
  struct stat st;
  if (::statvfs(name, &room) != 0 || ::stat(name, &st) != 0) return Fail(errno);
  VolumeFacts out;
  out.free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
  out.device = st.st_dev;
  struct statfs about;
  if (::statfs(name, &about) != 0) return Fail(errno);
  out.may_share_blocks = about.f_type == XFS_SUPER_MAGIC || about.f_type == BTRFS_SUPER_MAGIC;
  if (about.f_type == MSDOS_SUPER_MAGIC) {
    // The kernel does not say which FAT; past 4 GiB a volume can only be FAT32.
    const std::uint64_t volume = static_cast<std::uint64_t>(room.f_blocks) * room.f_frsize;
    out.file_system = volume > (std::uint64_t{4} << 30) ? "FAT32" : "FAT";
    out.max_file_size = 0xFFFFFFFFu;
  } else if (about.f_type == kExfatMagic) {
    out.file_system = "exFAT";
  }
  out.removable = DeviceRemovable(st.st_dev);
  *facts = std::move(out);
  return true;
}

// Whether the disk under `device` says its medium can be taken out: its
// own "removable" flag, or its disk's for a partition. A device with no
// disk (tmpfs, FUSE) is not.
bool LinuxFileServices::DeviceRemovable(dev_t device) {
  char link[64];
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(device), minor(device));
  char real[PATH_MAX];
  if (::realpath(link, real) == nullptr) return false;
  std::string node = real;
  struct stat st;
  if (::stat((node + "/partition").c_str(), &st) == 0) node = node.substr(0, node.rfind('/'));
  const int fd = ::open((node + "/removable").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char flag = '0';
  const bool read = ::read(fd, &flag, 1) == 1;
  ::close(fd);
  return read && flag == '1';
}

}  // namespace karve::platform
