// Getting data and names to the disk: writeback, syncs of files and folders.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <unistd.h>

namespace karve::platform {

bool LinuxFileServices::StartWriteback(FileHandle file) {
  // Offset 0 with length 0 covers the whole file; WRITE alone queues its dirty pages without
  // waiting for them to land.
  if (::sync_file_range(Fd(file), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return Fail(errno);
  return true;
}

bool LinuxFileServices::SyncData(FileHandle file) {
  while (::fdatasync(Fd(file)) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  return true;
}

bool LinuxFileServices::WaitWriteback(FileHandle file) {
  // Waits out writes already under way, submits the pages dirtied since, then waits for those.
  // Neither metadata nor the drive's own cache is flushed, so durability still needs SyncData.
  constexpr unsigned kWriteAndWait =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  while (::sync_file_range(Fd(file), 0, 0, kWriteAndWait) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  return true;
}

bool LinuxFileServices::SyncFileData(const std::filesystem::path& path) {
  // O_NOFOLLOW fails with ELOOP when the last name is a link; O_NONBLOCK keeps a FIFO from holding
  // the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return Fail(errno);
  const bool synced = SyncData(FileHandle{static_cast<std::intptr_t>(fd)});
  // Saved before close, which may overwrite errno.
  const int code = errno;
  ::close(fd);
  if (!synced) return Fail(code);
  return true;
}

bool LinuxFileServices::SyncFolder(const std::filesystem::path& folder) {
  // The parent path of a bare `a.bin` is empty, which here means the current folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  int code = 0;
  while (::fsync(fd) != 0) {
    // A file system that cannot sync a folder keeps its names by itself.
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOTSUP) code = errno;
    break;
  }
  ::close(fd);
  if (code != 0) return Fail(code);
  return true;
}

}  // namespace karve::platform
