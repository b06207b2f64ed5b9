// Whether two files' ranges sit in the same disk blocks, as FIEMAP tells.
#include "platform/linux/linux_file_services.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <algorithm>
#include <mutex>
#include <new>

namespace karve::platform {

namespace {

// What FIEMAP tells of a range of a file.
enum class MapAnswer {
  kMapped,    // runs of plain shared data on the disk, in *runs
  kUnproven,  // something else: a hole, data not yet on the disk, packed,
              // encrypted, or an error on the way
  kNoMap,     // the file system has no FIEMAP
};

// The runs of [offset, offset + length) of the file; more than one call holds
// leaves the range short, which no proof takes.
MapAnswer MapRuns(int fd, std::uint64_t offset, std::uint64_t length, bool flush,
                  std::vector<Extent>* runs) {
  constexpr unsigned kRuns = 64;
  alignas(fiemap) unsigned char buffer[sizeof(fiemap) + kRuns * sizeof(fiemap_extent)];
  auto* map = new (buffer) fiemap{};
  map->fm_start = offset;
  map->fm_length = length;
  map->fm_flags = flush ? FIEMAP_FLAG_SYNC : 0;
  map->fm_extent_count = kRuns;
  if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
    const int code = errno;
    return code == ENOTTY || code == EOPNOTSUPP || code == ENOSYS || code == EBADR
               ? MapAnswer::kNoMap
               : MapAnswer::kUnproven;
  }
  // Bytes whose address may change, or is not one of plain bytes on the disk.
  constexpr std::uint32_t kNotPlain = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC |
                                      FIEMAP_EXTENT_ENCODED | FIEMAP_EXTENT_DATA_ENCRYPTED |
                                      FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
                                      FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
  runs->clear();
  for (std::uint32_t i = 0; i < map->fm_mapped_extents && i < kRuns; ++i) {
    const fiemap_extent& e = map->fm_extents[i];
    // Equal addresses alone could be a coincidence of two devices' numbers
    // (a realtime device); the file system must also call the block shared.
    if ((e.fe_flags & kNotPlain) != 0 || (e.fe_flags & FIEMAP_EXTENT_SHARED) == 0)
      return MapAnswer::kUnproven;
    runs->push_back(Extent{e.fe_logical, e.fe_physical, e.fe_length});
  }
  return MapAnswer::kMapped;
}

}  // namespace

bool SameDiskBytes(const std::vector<Extent>& from, std::uint64_t from_offset,
                   const std::vector<Extent>& to, std::uint64_t to_offset, std::uint64_t length) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t a = from_offset + done;
    const std::uint64_t b = to_offset + done;
    while (i < from.size() && from[i].logical + from[i].length <= a) ++i;
    while (j < to.size() && to[j].logical + to[j].length <= b) ++j;
    if (i == from.size() || j == to.size()) return false;
    const Extent& f = from[i];
    const Extent& t = to[j];
    if (f.logical > a || t.logical > b) return false;  // a hole
    if (f.physical + (a - f.logical) != t.physical + (b - t.logical)) return false;
    // Up to where the first of the two runs ends.
    done += std::min({f.logical + f.length - a, t.logical + t.length - b, length - done});
  }
  return true;
}

SharedBlocks LinuxFileServices::ProveSharedBlocks(FileHandle from, std::uint64_t from_offset,
                                                  FileHandle to, std::uint64_t to_offset,
                                                  std::uint64_t length, bool flush) {
  if (length == 0) return SharedBlocks::kUnproven;
  // Disk addresses compare only within one file system: one device.
  struct stat a;
  struct stat b;
  if (::fstat(Fd(from), &a) != 0 || ::fstat(Fd(to), &b) != 0) return SharedBlocks::kUnproven;
  if (a.st_dev != b.st_dev || !S_ISREG(a.st_mode) || !S_ISREG(b.st_mode) ||
      !DeviceMayShare(Fd(to), b.st_dev))
    return SharedBlocks::kNever;
  std::vector<Extent> from_runs;
  std::vector<Extent> to_runs;
  MapAnswer answer = MapRuns(Fd(from), from_offset, length, flush, &from_runs);
  if (answer == MapAnswer::kMapped) answer = MapRuns(Fd(to), to_offset, length, flush, &to_runs);
  if (answer == MapAnswer::kNoMap) return SharedBlocks::kNever;
  if (answer == MapAnswer::kUnproven) return SharedBlocks::kUnproven;
  return SameDiskBytes(from_runs, from_offset, to_runs, to_offset, length)
             ? SharedBlocks::kProven
             : SharedBlocks::kUnproven;
}

// Whether the file system on `device` (open as `fd`) may share blocks
// between files: asked once per device, so that one that never does costs
// no more than this.
bool LinuxFileServices::DeviceMayShare(int fd, dev_t device) {
  std::lock_guard<std::mutex> hold(devices_lock_);
  for (const auto& [known, may] : devices_)
    if (known == device) return may;
  struct statfs about;
  if (::fstatfs(fd, &about) != 0) return false;
  const bool may = about.f_type == XFS_SUPER_MAGIC || about.f_type == BTRFS_SUPER_MAGIC;
  devices_.emplace_back(device, may);
  return may;
}

}  // namespace karve::platform
