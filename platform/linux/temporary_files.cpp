// Files created under a temporary name, held by this process alone.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace karve::platform {

// True when `path` still names the file open as `fd`.
bool SameAsName(int fd, const std::filesystem::path& path) {
  struct stat open_st, name_st;
  if (::fstat(fd, &open_st) != 0 || ::lstat(path.c_str(), &name_st) != 0) return false;
  return open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino;
}

FileHandle LinuxFileServices::CreateTemporary(const std::filesystem::path& path,
                                              std::uint32_t permissions) {
  const mode_t mode = static_cast<mode_t>(permissions & 0777);
  // A few rounds at most: each one either creates the name, finds it held,
  // or removes a leftover that stood in the way.
  for (int round = 0; round < 16; ++round) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno == EWOULDBLOCK ? ErrorBusy() : errno;
        ::close(fd);
        Fail(code);
        return {};
      }
      // Another run may have taken our fresh file for a leftover and
      // removed it before we locked it; then the name is free again.
      if (!SameAsName(fd, path)) {
        ::close(fd);
        continue;
      }
      return AsFile(fd);
    }
    if (errno != EEXIST) {
      Fail(errno);
      return {};
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      Fail(errno);
      return {};
    }
    if (S_ISDIR(st.st_mode)) {
      Fail(EISDIR);
      return {};
    }
    if (S_ISREG(st.st_mode)) {
      // A run that is alive holds the lock on its temporary file; one that
      // was killed left it unlocked.
      int old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (old < 0) {
        if (errno == ENOENT || errno == ELOOP) continue;
        Fail(errno);
        return {};
      }
      if (::flock(old, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno == EWOULDBLOCK ? ErrorBusy() : errno;
        ::close(old);
        Fail(code);
        return {};
      }
      if (SameAsName(old, path)) ::unlink(path.c_str());
      ::close(old);
      continue;
    }
    // A link, FIFO, socket or device is nobody's temporary file: only the
    // name goes, whatever it points to stays.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      Fail(errno);
      return {};
    }
  }
  Fail(ErrorBusy());
  return {};
}

FileHandle LinuxFileServices::CreateUnbufferedTemporary(const std::filesystem::path& path,
                                                        std::uint32_t permissions,
                                                        std::size_t* alignment) {
  *alignment = 0;
  const FileHandle file = CreateTemporary(path, permissions);
  if (!file.valid()) return file;
  // The file system says what its direct writes must keep aligned; one
  // that says nothing (tmpfs, FUSE) is written through the cache.
  struct statx st {};
  if (::statx(Fd(file), "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) != 0 ||
      (st.stx_mask & STATX_DIOALIGN) == 0 || st.stx_dio_offset_align == 0)
    return file;
  const std::size_t unit = std::max(st.stx_dio_offset_align, st.stx_dio_mem_align);
  if (unit > kMaxUnbufferedAlignment) return file;
  const int flags = ::fcntl(Fd(file), F_GETFL);
  if (flags < 0 || ::fcntl(Fd(file), F_SETFL, flags | O_DIRECT) != 0) return file;
  *alignment = unit;
  return file;
}

}  // namespace karve::platform
