// The process's side: the services object, its limit of open files, huge pages.
#include "platform/linux/linux_file_services.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>

namespace karve::platform {

namespace {

// Files a run keeps open at most, however high the system lets it go.
constexpr rlim_t kMostOpenFiles = 65536;

}  // namespace

LinuxFileServices::LinuxFileServices() {
  // Past RLIMIT_FSIZE a write would end the process with SIGXFSZ, leaving
  // its temporary files; ignored, the write fails with EFBIG and the run
  // cleans up and says so.
  ::signal(SIGXFSZ, SIG_IGN);
}

std::size_t LinuxFileServices::OpenFileBudget() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // Room for the run's own files, the window's and whatever else is open.
  constexpr rlim_t kReserve = 128;
  if (limit.rlim_cur == RLIM_INFINITY) return kMostOpenFiles;
  return limit.rlim_cur > kReserve ? static_cast<std::size_t>(limit.rlim_cur - kReserve) : 0;
}

void AdviseHugePages(void* data, std::size_t size) {
  // A hint: where huge pages are off, or the range is not on one, nothing
  // changes but the cost of touching it.
  ::madvise(data, size, MADV_HUGEPAGE);
}

void RaiseOpenFileLimit() {
  // The usual soft limit (1024) is below the parts of a gigabyte split at
  // 1 MiB; the hard one is the system's real bound. Nothing here waits on
  // descriptors with select(), so more than 1024 are safe to hold.
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t want = std::min<rlim_t>(limit.rlim_max, kMostOpenFiles);
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

FileServices& SystemFileServices() {
  static LinuxFileServices services;
  return services;
}

}  // namespace karve::platform
