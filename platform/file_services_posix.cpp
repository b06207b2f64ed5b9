// File and mapping services on POSIX systems (Linux first).
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/file_services.h"

namespace karve::platform {
namespace {

thread_local int t_last_error = 0;

bool Fail(int code) {
  t_last_error = code;
  return false;
}

// Linux has no mapping object; ours remembers the file, its size then, and
// the access, and holds its own descriptor so the file may be closed first.
struct Mapping {
  int fd;
  std::uint64_t size;
  MapAccess access;
};

Mapping* AsMapping(Handle h) { return reinterpret_cast<Mapping*>(h); }

std::uint64_t Granularity() {
  static const std::uint64_t g = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return g;
}

// Views are laid out in 2 MiB units, in the file and in the address space
// alike, so that a huge folio of the page cache maps with one page-table
// entry. Setting up entries is what a mapped copy pays for on the machines
// we measure on (each first touch of a 4 KiB entry costs microseconds), so
// one entry per 2 MiB instead of 512 is most of the copy's speed.
constexpr std::uint64_t kLargeUnit = std::uint64_t{2} << 20;

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

// Maps [start, start + span) of `fd` at an address that is a multiple of
// kLargeUnit: reserves span + kLargeUnit of address space, maps the file over
// its aligned middle, and gives back the two ends.
void* MapAligned(int fd, int prot, std::uint64_t start, std::size_t span) {
  const std::size_t reserve = span + kLargeUnit;
  void* area = ::mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
  if (area == MAP_FAILED) return MAP_FAILED;
  const auto lo = reinterpret_cast<std::uintptr_t>(area);
  const auto at = static_cast<std::uintptr_t>(RoundUp(lo, kLargeUnit));
  void* base = ::mmap(reinterpret_cast<void*>(at), span, prot, MAP_SHARED | MAP_FIXED, fd,
                      static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    const int code = errno;
    ::munmap(area, reserve);
    errno = code;
    return MAP_FAILED;
  }
  if (at > lo) ::munmap(area, at - lo);
  const std::uintptr_t tail = at + span;
  if (lo + reserve > tail) ::munmap(reinterpret_cast<void*>(tail), lo + reserve - tail);
  return base;
}

// A fault on a mapped page arrives as SIGBUS on this thread. While a guarded
// copy runs, the handler jumps back into it; at any other time it hands the
// signal on, so faults outside our copies still end the process.
thread_local sigjmp_buf t_copy_jump;
thread_local volatile sig_atomic_t t_copy_active = 0;
thread_local void* volatile t_fault_address = nullptr;
struct sigaction g_previous_bus;

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (t_copy_active) {
    t_copy_active = 0;
    t_fault_address = info ? info->si_addr : nullptr;
    siglongjmp(t_copy_jump, 1);
  }
  if (g_previous_bus.sa_flags & SA_SIGINFO) {
    if (g_previous_bus.sa_sigaction) {
      g_previous_bus.sa_sigaction(sig, info, context);
      return;
    }
  } else if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
    g_previous_bus.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous_bus);
  });
}

class PosixFileServices final : public FileServices {
 public:
  Handle OpenForRead(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail(errno);
      return kInvalidHandle;
    }
    return fd;
  }

  Handle CreateForWrite(const std::filesystem::path& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      Fail(errno);
      return kInvalidHandle;
    }
    return fd;
  }

  bool GetSize(Handle file, std::uint64_t* size) override {
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) return Fail(errno);
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }

  bool SetLength(Handle file, std::uint64_t length) override {
    int fd = static_cast<int>(file);
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return Fail(EFBIG);
    if (length > 0) {
      int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(length));
      if (rc != 0) return Fail(rc);
    }
    // posix_fallocate only grows; a longer file is cut to the exact length.
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(errno);
    if (static_cast<std::uint64_t>(st.st_size) != length &&
        ::ftruncate(fd, static_cast<off_t>(length)) != 0)
      return Fail(errno);
    return true;
  }

  bool Read(Handle file, void* buffer, std::size_t length, std::size_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < length) {
      ssize_t n = ::read(static_cast<int>(file), p + *done, length - *done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) break;
      *done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Write(Handle file, const void* buffer, std::size_t length) override {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::write(static_cast<int>(file), p + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) return Fail(ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void CloseFile(Handle file) override { ::close(static_cast<int>(file)); }

  Handle CreateMapping(Handle file, MapAccess access) override {
    std::uint64_t size = 0;
    if (!GetSize(file, &size)) return kInvalidHandle;
    int fd = ::fcntl(static_cast<int>(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      Fail(errno);
      return kInvalidHandle;
    }
    auto* m = new (std::nothrow) Mapping{fd, size, access};
    if (m == nullptr) {
      ::close(fd);
      Fail(ENOMEM);
      return kInvalidHandle;
    }
    return reinterpret_cast<Handle>(m);
  }

  void CloseMapping(Handle mapping) override {
    Mapping* m = AsMapping(mapping);
    ::close(m->fd);
    delete m;
  }

  View MapView(Handle mapping, std::uint64_t offset, std::uint64_t length) override {
    if (mapping == kInvalidHandle) {
      Fail(EBADF);
      return {};
    }
    const Mapping* m = AsMapping(mapping);
    if (offset > m->size) {
      Fail(EINVAL);
      return {};
    }
    if (length == 0) length = m->size - offset;
    if (length == 0 || length > m->size - offset) {
      Fail(EINVAL);
      return {};
    }
    // Both ends go out to whole 2 MiB units, never past the object's last
    // page: only the requested bytes are ever touched, the rest merely lets
    // whole huge folios fall inside the view.
    const std::uint64_t start = offset - offset % kLargeUnit;
    const std::uint64_t end =
        std::min(RoundUp(offset + length, kLargeUnit), RoundUp(m->size, Granularity()));
    const std::uint64_t span = end - start;
    if (span > SIZE_MAX - kLargeUnit) {
      Fail(ENOMEM);
      return {};
    }
    const bool read_only = m->access == MapAccess::kRead;
    void* base = MapAligned(m->fd, read_only ? PROT_READ : PROT_READ | PROT_WRITE, start,
                            static_cast<std::size_t>(span));
    if (base == MAP_FAILED) {
      Fail(errno);
      return {};
    }
    View v;
    v.base = base;
    v.mapped = static_cast<std::size_t>(span);
    v.data = static_cast<std::byte*>(base) + (offset - start);
    v.size = static_cast<std::size_t>(length);

    // Hints only: a kernel without them still maps and copies correctly.
    // Huge pages let faults, and the read-ahead they start, work in 2 MiB
    // folios. A source view is populated up front, mapping what the cache
    // holds without a fault per entry; a page that cannot be read makes this
    // fail quietly and the guarded copy then reports it. A destination is
    // left to its write faults, which measured faster than populating it.
    ::madvise(base, v.mapped, MADV_HUGEPAGE);
    if (read_only) {
      const std::uint64_t first = offset - offset % Granularity();
      ::madvise(static_cast<std::byte*>(base) + (first - start),
                static_cast<std::size_t>(RoundUp(offset + length, Granularity()) - first),
                MADV_POPULATE_READ);
    }
    return v;
  }

  bool FlushView(const View& view) override {
    if (::msync(view.base, view.mapped, MS_ASYNC) != 0) return Fail(errno);
    return true;
  }

  void UnmapView(const View& view) override { ::munmap(view.base, view.mapped); }

  CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) override {
    InstallBusHandler();
    if (sigsetjmp(t_copy_jump, 1) != 0) {
      Fail(EIO);
      const auto* fault = static_cast<const char*>(t_fault_address);
      const auto* d = static_cast<const char*>(dst);
      return fault >= d && fault < d + length ? CopyResult::kDestinationFault
                                              : CopyResult::kSourceFault;
    }
    t_copy_active = 1;
    std::memcpy(dst, src, length);
    t_copy_active = 0;
    return CopyResult::kOk;
  }

  bool DeleteFile(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return Fail(errno);
    return true;
  }

  int LastError() override { return t_last_error; }
};

}  // namespace

FileServices& SystemFileServices() {
  static PosixFileServices services;
  return services;
}

int ErrorFileNotFound() { return ENOENT; }
int ErrorInvalidData() { return EINVAL; }
int ErrorShortFile() { return ENODATA; }
int ErrorIo() { return EIO; }

std::string_view ErrorText(int code) { return std::strerror(code); }

}  // namespace karve::platform
