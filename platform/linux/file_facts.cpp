// What a file is: its size, identity, kind, stamp and permission bits.
#include "platform/linux/linux_file_services.h"

#include <sys/ioctl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace karve::platform {

namespace {

// The size of the block device open as `fd`.
bool DeviceSize(int fd, std::uint64_t* size) {
#ifdef BLKGETSIZE64
  std::uint64_t bytes = 0;
  if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return Fail(errno);
  *size = bytes;
  return true;
#else
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return Fail(errno);
  *size = static_cast<std::uint64_t>(end);
  return true;
#endif
}

}  // namespace

// The size of what `st` describes: a regular file's, or a block device's.
bool SizeOf(int fd, const struct stat& st, std::uint64_t* size) {
  if (S_ISBLK(st.st_mode)) return DeviceSize(fd, size);
  if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegularFile());
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool LinuxFileServices::GetSize(FileHandle file, std::uint64_t* size) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return Fail(errno);
  return SizeOf(Fd(file), st, size);
}

bool LinuxFileServices::GetSizeAndId(FileHandle file, std::uint64_t* size, FileId* id) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return Fail(errno);
  if (!SizeOf(Fd(file), st, size)) return false;
  *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool LinuxFileServices::SetLength(FileHandle file, std::uint64_t length) {
  const int fd = Fd(file);
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return Fail(EFBIG);
  // No reservation: where the file system shares blocks the copy needs no
  // new space, and reserving it first cost most of a split's time on XFS.
  // A full disk is reported by the copy itself (ENOSPC from the kernel, an
  // I/O error from a view).
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return Fail(errno);
  return true;
}

bool LinuxFileServices::GetFileId(FileHandle file, FileId* id) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return Fail(errno);
  *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool LinuxFileServices::GetPathId(const std::filesystem::path& path, FileId* id) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Fail(errno);
  *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool LinuxFileServices::GetPathKind(const std::filesystem::path& path, FollowLink follow,
                                    FileKind* kind) {
  struct stat st;
  const int got =
      follow == FollowLink::kYes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (got != 0) {
    const int code = errno;
    // A name under something that is no folder names nothing either.
    if (code != ENOENT && code != ENOTDIR) return Fail(code);
    *kind = FileKind::kMissing;
    return true;
  }
  *kind = S_ISREG(st.st_mode)    ? FileKind::kRegular
          : S_ISDIR(st.st_mode)  ? FileKind::kFolder
          : S_ISFIFO(st.st_mode) ? FileKind::kFifo
          : S_ISCHR(st.st_mode)  ? FileKind::kCharacterDevice
          : S_ISBLK(st.st_mode)  ? FileKind::kBlockDevice
          : S_ISLNK(st.st_mode)  ? FileKind::kLink
                                 : FileKind::kOther;
  return true;
}

bool LinuxFileServices::GetStamp(FileHandle file, FileStamp* stamp) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return Fail(errno);
  // Summed unsigned, which wraps where a signed product would overflow
  // (past 2262): stamps are only told apart, and two times wrap to the
  // same value only 2^55 seconds apart.
  auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
                                     static_cast<std::uint64_t>(t.tv_nsec));
  };
  *stamp = {static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
  return true;
}

bool LinuxFileServices::GetPermissions(FileHandle file, std::uint32_t* permissions) {
  struct stat st;
  if (::fstat(Fd(file), &st) != 0) return Fail(errno);
  // Read, write and execute bits only: set-id bits never pass to a copy.
  *permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  return true;
}

std::int64_t StampSeconds(std::int64_t time) {
  // Nanoseconds, rounded down for times before 1970 too.
  constexpr std::int64_t kPerSecond = 1000000000;
  return time / kPerSecond - (time % kPerSecond < 0 ? 1 : 0);
}

}  // namespace karve::platform
