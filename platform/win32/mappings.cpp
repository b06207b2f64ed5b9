// Mapping objects and their views.
#include "platform/win32/win32_file_services.h"

#include <new>

namespace karve::platform {

namespace {

// The mapping object with what a view needs to know of it: its size, for a
// view "to the end", and its access, for the view's own.
struct Mapping {
  HANDLE object;
  std::uint64_t size;
  MapAccess access;
};

Mapping* AsMapping(MappingHandle h) { return reinterpret_cast<Mapping*>(h.value); }

}  // namespace

std::uint64_t Granularity() {
  static const std::uint64_t g = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<std::uint64_t>(info.dwAllocationGranularity);
  }();
  return g;
}

MappingHandle Win32FileServices::CreateMapping(FileHandle file, MapAccess access) {
  // Measuring first also stops an invalid file handle here: handed one,
  // CreateFileMappingW would back the object with the paging file.
  std::uint64_t size = 0;
  if (!GetSize(file, &size)) return {};
  const bool read = access == MapAccess::kRead;
  // Read-only: as large as the file (size 0). Read/write: the size whole,
  // as high and low halves. Windows cannot map an empty file.
  HANDLE object =
      ::CreateFileMappingW(AsHandle(file), nullptr, read ? PAGE_READONLY : PAGE_READWRITE,
                           read ? 0 : High(size), read ? 0 : Low(size), nullptr);
  if (object == nullptr) {
    FailWithLastError();
    return {};
  }
  auto* m = new (std::nothrow) Mapping{object, size, access};
  if (m == nullptr) {
    ::CloseHandle(object);
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  return MappingHandle{reinterpret_cast<std::intptr_t>(m)};
}

void Win32FileServices::CloseMapping(MappingHandle mapping) {
  Mapping* m = AsMapping(mapping);
  ::CloseHandle(m->object);
  delete m;
}

View Win32FileServices::MapView(MappingHandle mapping, std::uint64_t offset, std::uint64_t length) {
  if (!mapping.valid()) {
    Fail(ERROR_INVALID_HANDLE);
    return {};
  }
  const Mapping* m = AsMapping(mapping);
  // The system takes offsets only at its allocation granularity.
  const std::uint64_t start = offset - offset % Granularity();
  const std::uint64_t span = length == 0 ? 0 : length + (offset - start);
  if (span > SIZE_MAX) {
    Fail(ERROR_NOT_ENOUGH_MEMORY);
    return {};
  }
  // Past the object's end the system refuses the view itself.
  void* base =
      ::MapViewOfFile(m->object, m->access == MapAccess::kRead ? FILE_MAP_READ : FILE_MAP_WRITE,
                      High(start), Low(start), static_cast<SIZE_T>(span));
  if (base == nullptr) {
    FailWithLastError();
    return {};
  }
  const std::uint64_t usable = length != 0 ? length : offset < m->size ? m->size - offset : 0;
  if (usable == 0) {  // "to the end" from the very end: no byte to hand out
    ::UnmapViewOfFile(base);
    Fail(ERROR_ACCESS_DENIED);
    return {};
  }
  View v;
  v.base = base;
  v.mapped = static_cast<std::size_t>(usable + (offset - start));
  v.data = static_cast<std::byte*>(base) + (offset - start);
  v.size = static_cast<std::size_t>(usable);
  return v;
}

bool Win32FileServices::FlushView(const View& view) {
  if (!::FlushViewOfFile(view.base, view.mapped)) return FailWithLastError();
  return true;
}

void Win32FileServices::UnmapView(const View& view) { ::UnmapViewOfFile(view.base); }

std::uint64_t MapGranularity() { return Granularity(); }

}  // namespace karve::platform
