// File and mapping services on Linux (copy_file_range, FIEMAP, nanosecond
// stamps, MADV_POPULATE_READ).
#include <dirent.h>
#include <fcntl.h>
#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <sys/file.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#ifdef __linux__
#endif
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/file_services.h"

#if defined(__linux__)
#if defined(SYS_cachestat)
#define SYS_cachestat_number SYS_cachestat
#elif defined(__x86_64__) || defined(__aarch64__) || defined(__i386__) || defined(__arm__) || \
    defined(__riscv) || defined(__powerpc__) || defined(__s390x__)
// One number on every architecture since 5.1's common table; older C
// libraries do not name it yet.
#define SYS_cachestat_number 451
#endif
#endif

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

Mapping* AsMapping(MappingHandle h) { return reinterpret_cast<Mapping*>(h.value); }

std::uint64_t Granularity() {
  static const std::uint64_t g = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return g;
}

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

FileHandle AsFile(int fd) { return FileHandle{fd}; }
int Fd(FileHandle h) { return static_cast<int>(h.value); }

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

// The size of what `st` describes: a regular file's, or a block device's.
bool SizeOf(int fd, const struct stat& st, std::uint64_t* size) {
  if (S_ISBLK(st.st_mode)) return DeviceSize(fd, size);
  if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegularFile());
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

#ifdef __linux__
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
#endif

// A pipe's buffer grown towards a megabyte: fewer, larger transfers between
// the two sides. A hint: a pipe that will not grow works as it is.
void WidenPipe(int fd) {
#ifdef F_SETPIPE_SZ
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
  (void)fd;
#endif
}

// One buffer per thread for streams that the kernel cannot splice.
constexpr std::size_t kStreamChunk = std::size_t{1} << 20;
// Files a run keeps open at most, however high the system lets it go.
constexpr rlim_t kMostOpenFiles = 65536;
std::byte* StreamBuffer() {
  thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[kStreamChunk]);
  return buffer.get();
}

// Codes that belong to the file being written rather than the one read.
bool IsDestinationError(int code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS;
}

// True when `path` still names the file open as `fd`.
bool SameAsName(int fd, const std::filesystem::path& path) {
  struct stat open_st, name_st;
  if (::fstat(fd, &open_st) != 0 || ::lstat(path.c_str(), &name_st) != 0) return false;
  return open_st.st_dev == name_st.st_dev && open_st.st_ino == name_st.st_ino;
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
  PosixFileServices() {
    // Past RLIMIT_FSIZE a write would end the process with SIGXFSZ, leaving
    // its temporary files; ignored, the write fails with EFBIG and the run
    // cleans up and says so.
    ::signal(SIGXFSZ, SIG_IGN);
  }

  FileHandle OpenForRead(const std::filesystem::path& path) override {
    // Non-blocking, so a FIFO cannot hold the open until a writer comes.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      Fail(errno);
      return {};
    }
    struct stat st;
    int code = 0;
    if (::fstat(fd, &st) != 0) {
      code = errno;
    } else if (!S_ISREG(st.st_mode)) {
      code = S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegularFile();
    }
    if (code != 0) {
      ::close(fd);
      Fail(code);
      return {};
    }
    return AsFile(fd);
  }

  void AdviseSequential(FileHandle file) override {
    ::posix_fadvise(Fd(file), 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  bool CachedBytes(FileHandle file, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t* cached) override {
#if defined(__linux__) && defined(SYS_cachestat_number)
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

  void DropCached(FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    ::posix_fadvise(Fd(file), static_cast<off_t>(offset), static_cast<off_t>(length),
                    POSIX_FADV_DONTNEED);
  }

  std::size_t OpenFileBudget() override {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // Room for the run's own files, the window's and whatever else is open.
    constexpr rlim_t kReserve = 128;
    if (limit.rlim_cur == RLIM_INFINITY) return kMostOpenFiles;
    return limit.rlim_cur > kReserve ? static_cast<std::size_t>(limit.rlim_cur - kReserve) : 0;
  }

  FileHandle OpenSource(const std::filesystem::path& path, bool streams,
                        SourceKind* kind) override {
    // Non-blocking first, so that only a FIFO, which is a stream, is ever
    // waited on, and only once it is known to be one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // A socket cannot be opened at all: say what it is rather than ENXIO.
      struct stat st;
      const int code = errno;
      Fail(::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? ErrorNotRegularFile() : code);
      return {};
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      const int code = errno;
      ::close(fd);
      Fail(code);
      return {};
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      *kind = S_ISREG(st.st_mode) ? SourceKind::kFile : SourceKind::kBlockDevice;
      return AsFile(fd);
    }
    if (S_ISCHR(st.st_mode) && streams) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      *kind = SourceKind::kStream;
      return AsFile(fd);
    }
    if (S_ISFIFO(st.st_mode) && streams) {
      // Read at once, a FIFO without a writer yet would look empty.
      ::close(fd);
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        Fail(errno);
        return {};
      }
      WidenPipe(fd);
      *kind = SourceKind::kStream;
      return AsFile(fd);
    }
    ::close(fd);
    Fail(S_ISDIR(st.st_mode) ? EISDIR : ErrorNotRegularFile());
    return {};
  }

  FileHandle OpenStandardInput() override { return OpenStandard(STDIN_FILENO); }

  FileHandle OpenStandardOutput() override {
    // A reader that goes away is then a failed write that the run reports
    // and ends on, not the end of the process in the middle of a step.
    ::signal(SIGPIPE, SIG_IGN);
    return OpenStandard(STDOUT_FILENO);
  }

  FileHandle CreateUnbufferedTemporary(const std::filesystem::path& path, std::uint32_t permissions,
                                       std::size_t* alignment) override {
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

  FileHandle CreateTemporary(const std::filesystem::path& path,
                             std::uint32_t permissions) override {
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

  FileHandle LockSet(const std::filesystem::path& lock_path, bool wait) override {
    for (;;) {
      // Read-only: a lock file another user's killed run left is still ours
      // to lock (flock asks no write access).
      const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0) {
        Fail(errno);
        return {};
      }
      int locked;
      do {
        locked = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
      } while (locked != 0 && errno == EINTR);
      if (locked != 0) {
        const int code = errno == EWOULDBLOCK ? ErrorBusy() : errno;
        ::close(fd);
        Fail(code);
        return {};
      }
      // The holder before us removes the file as it lets go: a lock on a
      // file that lost its name keeps no one out, so take the new one.
      if (SameAsName(fd, lock_path)) return AsFile(fd);
      ::close(fd);
    }
  }

  void UnlockSet(FileHandle lock, const std::filesystem::path& lock_path) override {
    if (!lock.valid()) return;
    if (SameAsName(Fd(lock), lock_path)) ::unlink(lock_path.c_str());
    ::close(Fd(lock));
  }

  bool GetSize(FileHandle file, std::uint64_t* size) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return Fail(errno);
    return SizeOf(Fd(file), st, size);
  }

  bool GetSizeAndId(FileHandle file, std::uint64_t* size, FileId* id) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return Fail(errno);
    if (!SizeOf(Fd(file), st, size)) return false;
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

  bool SetLength(FileHandle file, std::uint64_t length) override {
    const int fd = Fd(file);
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return Fail(EFBIG);
    // No reservation: where the file system shares blocks the copy needs no
    // new space, and reserving it first cost most of a split's time on XFS.
    // A full disk is reported by the copy itself (ENOSPC from the kernel, an
    // I/O error from a view).
    if (::ftruncate(fd, static_cast<off_t>(length)) != 0) return Fail(errno);
    return true;
  }

  bool GetFileId(FileHandle file, FileId* id) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return Fail(errno);
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

  bool GetPathId(const std::filesystem::path& path, FileId* id) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return Fail(errno);
    *id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
  }

  bool GetPathKind(const std::filesystem::path& path, FollowLink follow, FileKind* kind) override {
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

  bool GetStamp(FileHandle file, FileStamp* stamp) override {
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

  bool GetPermissions(FileHandle file, std::uint32_t* permissions) override {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return Fail(errno);
    // Read, write and execute bits only: set-id bits never pass to a copy.
    *permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
    return true;
  }

  bool Read(FileHandle file, void* buffer, std::size_t length, std::size_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < length) {
      ssize_t n = ::read(Fd(file), p + *done, length - *done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) break;
      *done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Every byte, at the file's position or, given `offset`, there.
  static bool WriteAll(FileHandle file, std::optional<std::uint64_t> offset, const void* buffer,
                       std::size_t length) {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n =
          offset ? ::pwrite(Fd(file), p + done, length - done, static_cast<off_t>(*offset + done))
                 : ::write(Fd(file), p + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) return Fail(ENOSPC);
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool Write(FileHandle file, const void* buffer, std::size_t length) override {
    return WriteAll(file, std::nullopt, buffer, length);
  }

  bool WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
               std::size_t length) override {
    return WriteAll(file, offset, buffer, length);
  }

  bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length) override {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(Fd(file), p + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(errno);
      }
      if (n == 0) return Fail(ErrorShortFile());
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  void CloseFile(FileHandle file) override { ::close(Fd(file)); }

  CopyResult KernelCopy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                        std::uint64_t to_offset, std::uint64_t length) override {
    auto in = static_cast<off_t>(from_offset);
    auto out = static_cast<off_t>(to_offset);
    std::uint64_t left = length;
    bool first = true;
    while (left > 0) {
      const ssize_t n =
          ::copy_file_range(Fd(from), &in, Fd(to), &out, static_cast<std::size_t>(left), 0);
      if (n < 0) {
        const int code = errno;
        if (code == EINTR) continue;
        // The kernel cannot copy between these two files: the caller copies
        // the window its own way, writing over whatever got through.
        if (code == EXDEV || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS ||
            code == ETXTBSY || code == EPERM) {
          Fail(code);
          return CopyResult::kRefused;
        }
        Fail(code);
        return IsDestinationError(code) ? CopyResult::kDestinationFault : CopyResult::kSourceFault;
      }
      if (n == 0) {
        // Short at once: some file systems only ever answer so.
        Fail(first ? EOPNOTSUPP : ErrorShortFile());
        return first ? CopyResult::kRefused : CopyResult::kSourceFault;
      }
      first = false;
      left -= static_cast<std::uint64_t>(n);
    }
    return CopyResult::kOk;
  }

  SharedBlocks ProveSharedBlocks(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                 std::uint64_t to_offset, std::uint64_t length,
                                 bool flush) override {
#ifdef __linux__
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
#else
    (void)from, (void)from_offset, (void)to, (void)to_offset, (void)length, (void)flush;
    return SharedBlocks::kNever;
#endif
  }

  CopyResult CopyFromStream(FileHandle from, FileHandle to, std::uint64_t to_offset,
                            std::uint64_t length, std::uint64_t* done, std::uint64_t* consumed,
                            bool* ended) override {
    *done = 0;
    *consumed = 0;
    *ended = false;
    auto out = static_cast<off_t>(to_offset);
#ifdef __linux__
    // From a pipe the pages go straight into the file's cache.
    while (*done < length) {
      const ssize_t n =
          ::splice(Fd(from), nullptr, Fd(to), &out, static_cast<std::size_t>(length - *done),
                   SPLICE_F_MOVE | SPLICE_F_MORE);
      if (n > 0) {
        *done += static_cast<std::uint64_t>(n);
        *consumed = *done;
        continue;
      }
      if (n == 0) {
        *ended = true;
        return CopyResult::kOk;
      }
      const int code = errno;
      if (code == EINTR) return CopyResult::kOk;
      // Not a pipe (a device, a file given as standard input): read it.
      if (code == EINVAL && *done == 0) break;
      Fail(code);
      return IsDestinationError(code) || code == EIO ? CopyResult::kDestinationFault
                                                     : CopyResult::kSourceFault;
    }
    if (*done == length) return CopyResult::kOk;
#endif
    std::byte* buffer = StreamBuffer();
    while (*done < length) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(length - *done, kStreamChunk));
      const ssize_t n = ::read(Fd(from), buffer, want);
      if (n < 0) {
        if (errno == EINTR) return CopyResult::kOk;
        Fail(errno);
        return CopyResult::kSourceFault;
      }
      if (n == 0) {
        *ended = true;
        return CopyResult::kOk;
      }
      *consumed += static_cast<std::uint64_t>(n);
      for (std::size_t put = 0; put < static_cast<std::size_t>(n);) {
        const ssize_t w = ::pwrite(Fd(to), buffer + put, static_cast<std::size_t>(n) - put, out);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          Fail(w == 0 ? ENOSPC : errno);
          return CopyResult::kDestinationFault;
        }
        put += static_cast<std::size_t>(w);
        out += w;
        *done += static_cast<std::uint64_t>(w);
      }
    }
    return CopyResult::kOk;
  }

  MappingHandle CreateMapping(FileHandle file, MapAccess access) override {
    std::uint64_t size = 0;
    if (!GetSize(file, &size)) return {};
    // A page of a writable view with no disk block behind it would fault in
    // the middle of a copy: reserve them all now, so a full disk says so.
    if (access == MapAccess::kReadWrite && size > 0) {
      const int rc = ::posix_fallocate(Fd(file), 0, static_cast<off_t>(size));
      if (rc != 0) {
        Fail(rc);
        return {};
      }
    }
    int fd = ::fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      Fail(errno);
      return {};
    }
    auto* m = new (std::nothrow) Mapping{fd, size, access};
    if (m == nullptr) {
      ::close(fd);
      Fail(ENOMEM);
      return {};
    }
    return MappingHandle{reinterpret_cast<std::intptr_t>(m)};
  }

  void CloseMapping(MappingHandle mapping) override {
    Mapping* m = AsMapping(mapping);
    ::close(m->fd);
    delete m;
  }

  View MapView(MappingHandle mapping, std::uint64_t offset, std::uint64_t length) override {
    if (!mapping.valid()) {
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
    // Only the pages that hold the requested bytes are mapped.
    const std::uint64_t start = offset - offset % Granularity();
    const std::uint64_t span = RoundUp(offset + length, Granularity()) - start;
    if (span > SIZE_MAX) {
      Fail(ENOMEM);
      return {};
    }
    const bool read_only = m->access == MapAccess::kRead;
    void* base = ::mmap(nullptr, static_cast<std::size_t>(span),
                        read_only ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, m->fd,
                        static_cast<off_t>(start));
    if (base == MAP_FAILED) {
      Fail(errno);
      return {};
    }
    View v;
    v.base = base;
    v.mapped = static_cast<std::size_t>(span);
    v.data = static_cast<std::byte*>(base) + (offset - start);
    v.size = static_cast<std::size_t>(length);
    // Hints only, inside the view: a source view is populated up front,
    // mapping what the cache holds without a fault per page; a page that
    // cannot be read makes this fail quietly and the guarded copy reports it.
    if (read_only) ::madvise(base, v.mapped, MADV_POPULATE_READ);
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

  bool StartWriteback(FileHandle file) override {
#ifdef __linux__
    if (::sync_file_range(Fd(file), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return Fail(errno);
#else
    (void)file;
#endif
    return true;
  }

  bool SyncData(FileHandle file) override {
    while (::fdatasync(Fd(file)) != 0) {
      if (errno != EINTR) return Fail(errno);
    }
    return true;
  }

  bool WaitWriteback(FileHandle file) override {
#ifdef __linux__
    constexpr unsigned kWriteAndWait =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    while (::sync_file_range(Fd(file), 0, 0, kWriteAndWait) != 0) {
      if (errno != EINTR) return Fail(errno);
    }
    return true;
#else
    return SyncData(file);
#endif
  }

  bool SyncFileData(const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Fail(errno);
    const bool synced = SyncData(FileHandle{static_cast<std::intptr_t>(fd)});
    const int code = errno;
    ::close(fd);
    if (!synced) return Fail(code);
    return true;
  }

  bool SyncFolder(const std::filesystem::path& folder) override {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

  bool GetMaxNameLength(const std::filesystem::path& folder, std::size_t* length) override {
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

  bool GetVolumeFacts(const std::filesystem::path& folder, VolumeFacts* facts) override {
    const char* name = folder.empty() ? "." : folder.c_str();
    struct statvfs room;
    struct stat st;
    if (::statvfs(name, &room) != 0 || ::stat(name, &st) != 0) return Fail(errno);
    VolumeFacts out;
    out.free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    out.device = st.st_dev;
#ifdef __linux__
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
#endif
    *facts = std::move(out);
    return true;
  }

  FileHandle OpenFromMedium(const std::filesystem::path& path) override {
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

  bool ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length,
                      std::size_t* done) override {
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

  bool DeleteFile(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return Fail(errno);
    return true;
  }

  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno);
    return true;
  }

  bool ListFolder(const std::filesystem::path& folder,
                  std::vector<std::filesystem::path>* names) override {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return Fail(errno);
    names->clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names->emplace_back(std::string(name));
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) return Fail(code);
    return true;
  }

  int LastError() override { return t_last_error; }

 private:
  // A handle of its own on the process's stream `fd`, which closing leaves open.
  FileHandle OpenStandard(int fd) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      Fail(errno);
      return {};
    }
    WidenPipe(own);
    return AsFile(own);
  }

#ifdef __linux__
  static constexpr decltype(statfs::f_type) kExfatMagic = 0x2011BAB0;

  // Whether the disk under `device` says its medium can be taken out: its
  // own "removable" flag, or its disk's for a partition. A device with no
  // disk (tmpfs, FUSE) is not.
  static bool DeviceRemovable(dev_t device) {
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

  // Whether the file system on `device` (open as `fd`) may share blocks
  // between files: asked once per device, so that one that never does costs
  // no more than this.
  bool DeviceMayShare(int fd, dev_t device) {
    std::lock_guard<std::mutex> hold(devices_lock_);
    for (const auto& [known, may] : devices_)
      if (known == device) return may;
    struct statfs about;
    if (::fstatfs(fd, &about) != 0) return false;
    const bool may = about.f_type == XFS_SUPER_MAGIC || about.f_type == BTRFS_SUPER_MAGIC;
    devices_.emplace_back(device, may);
    return may;
  }

  std::mutex devices_lock_;
  std::vector<std::pair<dev_t, bool>> devices_;
#endif
};

}  // namespace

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
  static PosixFileServices services;
  return services;
}

std::uint64_t MapGranularity() { return Granularity(); }

int ErrorFileNotFound() { return ENOENT; }
int ErrorInvalidData() { return EINVAL; }
int ErrorShortFile() { return ENODATA; }
int ErrorIo() { return EIO; }
int ErrorNotRegularFile() { return EINVAL; }
int ErrorBusy() { return EBUSY; }
int ErrorChecksum() { return EBADMSG; }
int ErrorCancelled() { return ECANCELED; }
int ErrorSameFile() { return EEXIST; }

int ErrorNameTooLong() { return ENAMETOOLONG; }
int ErrorChanged() { return EAGAIN; }
int ErrorIsFolder() { return EISDIR; }

int ErrorNoMemory() { return ENOMEM; }
int ErrorBrokenPipe() { return EPIPE; }
int ErrorFileTooLarge() { return EFBIG; }
int ErrorDiskFull() { return ENOSPC; }

std::int64_t StampSeconds(std::int64_t time) {
  // Nanoseconds, rounded down for times before 1970 too.
  constexpr std::int64_t kPerSecond = 1000000000;
  return time / kPerSecond - (time % kPerSecond < 0 ? 1 : 0);
}

std::string_view ErrorText(int code) { return std::strerror(code); }

}  // namespace karve::platform
