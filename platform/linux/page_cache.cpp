// Questions and hints about the page cache, and reads that go around it to the medium.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace karve::platform {

#if defined(SYS_cachestat)
#define SYS_cachestat_number SYS_cachestat
#elif defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__) || \
    defined(__riscv) || defined(__powerpc__) || defined(__s390x__)
// One number on every architecture since 5.1's common table; older C
// libraries do not name it yet.
#define SYS_cachestat_number 451
#endif

void LinuxFileServices::AdviseSequential(FileHandle file) {
  ::posix_fadvise(Fd(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool LinuxFileServices::CachedBytes(FileHandle file, std::uint64_t offset, std::uint64_t length,
                                    std::uint64_t* cached) {
#ifdef SYS_cachestat_number
  // cachestat (Linux 6.5) counts without touching a page; older kernels
  // say ENOSYS.
  struct {
    std::uint64_t offset, length;
  } range{offset, length};
  struct {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } counts{};
  if (length == 0) {
    *cached = 0;
    return true;
  }
  if (::syscall(SYS_cachestat_number, Fd(file), &range, &counts, 0) != 0) return Fail(errno);
  *cached = std::min(counts.cache * Granularity(), length);
  return true;
#else
  (void)file, (void)offset, (void)length, (void)cached;
  return Fail(ENOSYS);
#endif
}

void LinuxFileServices::DropCached(FileHandle file, std::uint64_t offset, std::uint64_t length) {
  ::posix_fadvise(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                  POSIX_FADV_DONTNEED);
}

FileHandle LinuxFileServices::OpenFromMedium(const std::filesystem::path& path) {
  const FileHandle file = OpenForRead(path);
  if (!file.valid()) return file;
  const int fd = Fd(file);
  // Changed pages cannot be dropped: they go to the device first. A file
  // system that cannot sync keeps nothing back from its device.
  if (::fdatasync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    const int code = errno;
    ::close(fd);
    Fail(code);
    return {};
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return file;
}

bool LinuxFileServices::ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer,
                                       std::size_t length, std::size_t* done) {
  std::size_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < length) {
    const ssize_t n = ::pread(Fd(file), p + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  *done = got;
  return true;
}

}  // namespace karve::platform
