// Mapping objects and their views (mmap).
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace karve::platform {

namespace {

// Linux has no mapping object; ours remembers the file, its size then, and
// the access, and holds its own descriptor so the file may be closed first.
struct Mapping {
  int fd;
  std::uint64_t size;
  MapAccess access;
};

Mapping* AsMapping(MappingHandle h) { return reinterpret_cast<Mapping*>(h.value); }

std::uint64_t RoundUp(std::uint64_t n, std::uint64_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

std::uint64_t Granularity() {
  static const std::uint64_t g = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  return g;
}

MappingHandle LinuxFileServices::CreateMapping(FileHandle file, MapAccess access) {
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

void LinuxFileServices::CloseMapping(MappingHandle mapping) {
  Mapping* m = AsMapping(mapping);
  ::close(m->fd);
  delete m;
}

View LinuxFileServices::MapView(MappingHandle mapping, std::uint64_t offset, std::uint64_t length) {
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

bool LinuxFileServices::FlushView(const View& view) {
  if (::msync(view.base, view.mapped, MS_ASYNC) != 0) return Fail(errno);
  return true;
}

void LinuxFileServices::UnmapView(const View& view) { ::munmap(view.base, view.mapped); }

std::uint64_t MapGranularity() { return Granularity(); }

}  // namespace karve::platform
