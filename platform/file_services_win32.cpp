// File and mapping services on Windows (Win32, built with MinGW-w64).
#include <windows.h>
#undef DeleteFile  // the member below, not the A/W macro

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "platform/file_services.h"

namespace karve::platform {
namespace {

thread_local DWORD t_last_error = 0;

bool Fail(DWORD code) {
  t_last_error = code;
  return false;
}

bool FailWithLastError() { return Fail(::GetLastError()); }

HANDLE AsHandle(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle FromHandle(HANDLE h) { return reinterpret_cast<Handle>(h); }

DWORD High(std::uint64_t v) { return static_cast<DWORD>(v >> 32); }
DWORD Low(std::uint64_t v) { return static_cast<DWORD>(v & 0xFFFFFFFFu); }

// The mapping object with what a view needs to know of it: its size, for a
// view "to the end", and its access, for the view's own.
struct Mapping {
  HANDLE object;
  std::uint64_t size;
  MapAccess access;
};

Mapping* AsMapping(Handle h) { return reinterpret_cast<Mapping*>(h); }

std::uint64_t Granularity() {
  static const std::uint64_t g = [] {
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return static_cast<std::uint64_t>(info.dwAllocationGranularity);
  }();
  return g;
}

// A guarded copy in progress on this thread. A page of a view that the file
// can no longer back raises an exception: EXCEPTION_IN_PAGE_ERROR when the
// disk or the network fails; where the host can cut a file under a mapping
// (Wine on a Unix file system), an access violation on a page the view's
// protection allows. The vectored handler sends the thread back to the
// context captured at the start of the copy, so the copy returns a failure.
struct CopyGuard {
  CONTEXT resume;
  const char* dst;
  const char* src;
  std::size_t length;
  const char* fault;
  volatile LONG active;
  volatile LONG faulted;
};

thread_local CopyGuard* t_guard = nullptr;

bool Within(const char* p, const char* begin, std::size_t length) {
  return p >= begin && p < begin + length;
}

// True when `address` lies in a mapped file view whose protection allows the
// access that faulted, i.e. the page failed for lack of data, not by misuse.
bool AllowedAccessToAView(const void* address, ULONG_PTR access) {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQuery(address, &info, sizeof info) != sizeof info) return false;
  if (info.Type != MEM_MAPPED || info.State != MEM_COMMIT) return false;
  const DWORD p = info.Protect & 0xFF;
  const bool readable = p == PAGE_READONLY || p == PAGE_READWRITE || p == PAGE_WRITECOPY ||
                        p == PAGE_EXECUTE_READ || p == PAGE_EXECUTE_READWRITE ||
                        p == PAGE_EXECUTE_WRITECOPY;
  const bool writable = p == PAGE_READWRITE || p == PAGE_WRITECOPY ||
                        p == PAGE_EXECUTE_READWRITE || p == PAGE_EXECUTE_WRITECOPY;
  if (access == 0) return readable;  // read
  if (access == 1) return writable;  // write
  return false;                      // execution
}

LONG CALLBACK OnCopyFault(EXCEPTION_POINTERS* e) {
  CopyGuard* g = t_guard;
  if (g == nullptr || !g->active) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const auto* address = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
  if (!Within(address, g->dst, g->length) && !Within(address, g->src, g->length))
    return EXCEPTION_CONTINUE_SEARCH;
  const bool page_failed =
      r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
      (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
       AllowedAccessToAView(address, r->ExceptionInformation[0]));
  if (!page_failed) return EXCEPTION_CONTINUE_SEARCH;
  g->active = 0;
  g->faulted = 1;
  g->fault = address;
  *e->ContextRecord = g->resume;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallFaultHandler() {
  static std::once_flag once;
  // First in line: the fault is ours to turn into a result, and any other
  // handler could only end the process.
  std::call_once(once, [] { ::AddVectoredExceptionHandler(1, OnCopyFault); });
}

// Kept out of line so that the only state read after the resume is the
// guard's, in memory, and the arguments, which the copy does not change.
__attribute__((noinline)) CopyResult GuardedCopy(CopyGuard& g) {
  g.faulted = 0;
  ::RtlCaptureContext(&g.resume);
  if (g.faulted) {
    t_guard = nullptr;
    Fail(ERROR_IO_DEVICE);
    return Within(g.fault, g.dst, g.length) ? CopyResult::kDestinationFault
                                            : CopyResult::kSourceFault;
  }
  g.active = 1;
  std::memcpy(const_cast<char*>(g.dst), g.src, g.length);
  g.active = 0;
  t_guard = nullptr;
  return CopyResult::kOk;
}

class Win32FileServices final : public FileServices {
 public:
  Handle OpenForRead(const std::filesystem::path& path) override {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      FailWithLastError();
      return kInvalidHandle;
    }
    return FromHandle(h);
  }

  Handle CreateForWrite(const std::filesystem::path& path) override {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      FailWithLastError();
      return kInvalidHandle;
    }
    return FromHandle(h);
  }

  bool GetSize(Handle file, std::uint64_t* size) override {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(AsHandle(file), &li)) return FailWithLastError();
    *size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
  }

  bool SetLength(Handle file, std::uint64_t length) override {
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    std::uint64_t now = 0;
    if (!GetSize(file, &now)) return false;
    if (length > now) {
      // Reserving the clusters first makes a full disk fail here, with
      // ERROR_DISK_FULL, rather than as a fault in the middle of a copy.
      FILE_ALLOCATION_INFO allocation;
      allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
      if (!::SetFileInformationByHandle(AsHandle(file), FileAllocationInfo, &allocation,
                                        sizeof allocation)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return Fail(code);
        // A file system without allocation sizes still gets its length below.
      }
    }
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(AsHandle(file), at, nullptr, FILE_BEGIN)) return FailWithLastError();
    if (!::SetEndOfFile(AsHandle(file))) return FailWithLastError();
    at.QuadPart = 0;
    ::SetFilePointerEx(AsHandle(file), at, nullptr, FILE_BEGIN);
    return true;
  }

  bool Read(Handle file, void* buffer, std::size_t length, std::size_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < length) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - *done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(AsHandle(file), p + *done, want, &got, nullptr)) return FailWithLastError();
      if (got == 0) break;
      *done += got;
    }
    return true;
  }

  bool Write(Handle file, const void* buffer, std::size_t length) override {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(AsHandle(file), p + done, want, &put, nullptr)) return FailWithLastError();
      if (put == 0) return Fail(ERROR_DISK_FULL);
      done += put;
    }
    return true;
  }

  void CloseFile(Handle file) override { ::CloseHandle(AsHandle(file)); }

  Handle CreateMapping(Handle file, MapAccess access) override {
    // Measuring first also stops an invalid file handle here: handed one,
    // CreateFileMappingW would back the object with the paging file.
    std::uint64_t size = 0;
    if (!GetSize(file, &size)) return kInvalidHandle;
    const bool read = access == MapAccess::kRead;
    // Read-only: as large as the file (size 0). Read/write: the size whole,
    // as high and low halves. Windows cannot map an empty file.
    HANDLE object = ::CreateFileMappingW(AsHandle(file), nullptr,
                                         read ? PAGE_READONLY : PAGE_READWRITE,
                                         read ? 0 : High(size), read ? 0 : Low(size), nullptr);
    if (object == nullptr) {
      FailWithLastError();
      return kInvalidHandle;
    }
    auto* m = new (std::nothrow) Mapping{object, size, access};
    if (m == nullptr) {
      ::CloseHandle(object);
      Fail(ERROR_NOT_ENOUGH_MEMORY);
      return kInvalidHandle;
    }
    return reinterpret_cast<Handle>(m);
  }

  void CloseMapping(Handle mapping) override {
    Mapping* m = AsMapping(mapping);
    ::CloseHandle(m->object);
    delete m;
  }

  View MapView(Handle mapping, std::uint64_t offset, std::uint64_t length) override {
    if (mapping == kInvalidHandle) {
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
    void* base = ::MapViewOfFile(m->object,
                                 m->access == MapAccess::kRead ? FILE_MAP_READ : FILE_MAP_WRITE,
                                 High(start), Low(start), static_cast<SIZE_T>(span));
    if (base == nullptr) {
      FailWithLastError();
      return {};
    }
    const std::uint64_t usable = length != 0 ? length
                                 : offset < m->size ? m->size - offset
                                                    : 0;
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

  bool FlushView(const View& view) override {
    if (!::FlushViewOfFile(view.base, view.mapped)) return FailWithLastError();
    return true;
  }

  void UnmapView(const View& view) override { ::UnmapViewOfFile(view.base); }

  CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) override {
    InstallFaultHandler();
    CopyGuard guard{};
    guard.dst = static_cast<const char*>(dst);
    guard.src = static_cast<const char*>(src);
    guard.length = length;
    t_guard = &guard;
    return GuardedCopy(guard);
  }

  bool DeleteFile(const std::filesystem::path& path) override {
    if (!::DeleteFileW(path.c_str())) return FailWithLastError();
    return true;
  }

  int LastError() override { return static_cast<int>(t_last_error); }
};

std::string Utf16ToUtf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

FileServices& SystemFileServices() {
  static Win32FileServices services;
  return services;
}

int ErrorFileNotFound() { return ERROR_FILE_NOT_FOUND; }  // 2
int ErrorInvalidData() { return ERROR_INVALID_DATA; }     // 13
int ErrorShortFile() { return ERROR_HANDLE_EOF; }         // 38
int ErrorIo() { return ERROR_IO_DEVICE; }                 // 1117

std::string_view ErrorText(int code) {
  // Texts are kept for the life of the program, so the view stays valid.
  static std::mutex lock;
  static std::map<int, std::string> texts;
  const std::lock_guard<std::mutex> hold(lock);
  auto found = texts.find(code);
  if (found != texts.end()) return found->second;
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer != nullptr) {
    int length = static_cast<int>(n);
    // The system ends its texts with a line break (and often a full stop).
    while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r' ||
                          buffer[length - 1] == L' ' || buffer[length - 1] == L'.'))
      --length;
    text = Utf16ToUtf8(buffer, length);
  } else {
    text = "Unknown error " + std::to_string(code);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  return texts.emplace(code, std::move(text)).first->second;
}

}  // namespace karve::platform
