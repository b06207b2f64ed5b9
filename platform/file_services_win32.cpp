// File and mapping services on Windows (Win32, built with MinGW-w64).
#include <windows.h>
#undef DeleteFile  // the member below, not the A/W macro

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/file_services.h"
#include "strings/utf.h"

namespace karve::platform {
namespace {

thread_local DWORD t_last_error = 0;

bool Fail(DWORD code) {
  t_last_error = code;
  return false;
}

bool FailWithLastError() { return Fail(::GetLastError()); }

// The extended form of `path` ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which the system takes past MAX_PATH whatever the machine's settings.
// As it parses nothing in such a name, the name is first made full and
// normal ("." and "..", "/", trailing dots and spaces resolved as any other
// call would). A name already in a "\\?\" or "\\.\" form, a device name
// (NUL, COM1) and a name the system cannot make full stay as they are.
std::wstring LongForm(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return given;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return given;
}

HANDLE AsHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h.value); }
FileHandle AsFile(HANDLE h) { return FileHandle{reinterpret_cast<std::intptr_t>(h)}; }

DWORD High(std::uint64_t v) { return static_cast<DWORD>(v >> 32); }
DWORD Low(std::uint64_t v) { return static_cast<DWORD>(v & 0xFFFFFFFFu); }

// The mapping object with what a view needs to know of it: its size, for a
// view "to the end", and its access, for the view's own.
struct Mapping {
  HANDLE object;
  std::uint64_t size;
  MapAccess access;
};

Mapping* AsMapping(MappingHandle h) { return reinterpret_cast<Mapping*>(h.value); }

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
  const bool writable = p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READWRITE ||
                        p == PAGE_EXECUTE_WRITECOPY;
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
  const bool page_failed = r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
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

// Share modes. A file opened for reading lets others do anything with it,
// as on POSIX. A temporary file shares no writing, which is what holds it
// for this process: any other open for writing (and the probe below) fails
// with ERROR_SHARING_VIOLATION until the handle closes, which Windows also
// does when the process dies. It does share deletion, as the engine deletes
// and renames its temporary files while it still holds them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_DELETE;

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Removes the file open as `h` (the very file, whatever its name says by
// now). Asks for the name to go at once where the system can (Windows 10
// and later, the class and flags named here as this SDK hides them below
// that version); elsewhere it goes when the last handle closes.
bool DeleteByHandle(HANDLE h) {
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDeleteNow = 0x1 | 0x2;  // FILE_DISPOSITION_FLAG_DELETE | _POSIX_SEMANTICS
  DWORD flags = kDeleteNow;
  if (::SetFileInformationByHandle(h, kDispositionInfoEx, &flags, sizeof flags)) return true;
  FILE_DISPOSITION_INFO later{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later) != 0;
}

bool IsRegularFile(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

// Opens an existing regular file for reading, opened with `flags`, at any
// length of path; anything else is refused once opened. Without
// FILE_FLAG_BACKUP_SEMANTICS a folder fails here with ERROR_ACCESS_DENIED.
// Opening a pipe, console or device does not wait; its type turns it away
// just after.
FileHandle OpenRegular(const std::filesystem::path& path, DWORD flags) {
  HANDLE h = ::CreateFileW(LongForm(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    FailWithLastError();
    return {};
  }
  if (!IsRegularFile(h)) {
    ::CloseHandle(h);
    Fail(static_cast<DWORD>(ErrorNotRegularFile()));
    return {};
  }
  return AsFile(h);
}

class Win32FileServices final : public FileServices {
 public:
  FileHandle OpenForRead(const std::filesystem::path& path) override {
    return OpenRegular(path, FILE_ATTRIBUTE_NORMAL);
  }

  // Sequential reading is a flag of the open, and reads ahead enough as it is.
  void AdviseSequential(FileHandle) override {}

  // Windows keeps no count of a file's cached pages to ask.
  bool CachedBytes(FileHandle, std::uint64_t, std::uint64_t, std::uint64_t*) override {
    return Fail(ERROR_NOT_SUPPORTED);
  }
  void DropCached(FileHandle, std::uint64_t, std::uint64_t) override {}

  // Handles are a per-process table of millions; a part set keeps a share.
  std::size_t OpenFileBudget() override { return std::size_t{1} << 14; }

  FileHandle OpenSource(const std::filesystem::path& path, bool, SourceKind* kind) override {
    // Files only by name: a stream comes as standard input.
    const FileHandle h = OpenForRead(path);
    if (h.valid()) *kind = SourceKind::kFile;
    return h;
  }

  FileHandle OpenStandardInput() override { return StandardHandle(STD_INPUT_HANDLE, stdin); }
  FileHandle OpenStandardOutput() override { return StandardHandle(STD_OUTPUT_HANDLE, stdout); }

  CopyResult CopyFromStream(FileHandle from, FileHandle to, std::uint64_t to_offset,
                            std::uint64_t length, std::uint64_t* done, std::uint64_t* consumed,
                            bool* ended) override {
    *done = 0;
    *consumed = 0;
    *ended = false;
    std::byte* buffer = StreamBuffer();
    while (*done < length) {
      const auto want = static_cast<DWORD>(std::min<std::uint64_t>(length - *done, kStreamChunk));
      DWORD got = 0;
      if (!::ReadFile(AsHandle(from), buffer, want, &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // The writer of a pipe closed its end: the stream's end.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
          *ended = true;
          return CopyResult::kOk;
        }
        Fail(code);
        return CopyResult::kSourceFault;
      }
      if (got == 0) {
        *ended = true;
        return CopyResult::kOk;
      }
      *consumed += got;
      if (!WriteAt(AsHandle(to), to_offset + *done, buffer, got))
        return CopyResult::kDestinationFault;
      *done += got;
    }
    return CopyResult::kOk;
  }

  FileHandle CreateTemporary(const std::filesystem::path& path, std::uint32_t) override {
    return CreateHeld(path, 0);
  }

  FileHandle CreateUnbufferedTemporary(const std::filesystem::path& path, std::uint32_t,
                                       std::size_t* alignment) override {
    *alignment = 0;
    const FileHandle file = CreateHeld(path, FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH);
    if (!file.valid()) return file;
    // Whole sectors at sector-aligned addresses; 4096 covers both sizes disks
    // have, and a volume that says more is asked for more.
    std::size_t unit = 4096;
    FILE_STORAGE_INFO storage{};
    if (::GetFileInformationByHandleEx(AsHandle(file), FileStorageInfo, &storage, sizeof storage)) {
      unit = std::max<std::size_t>(unit, std::max(storage.LogicalBytesPerSector,
                                                  storage.PhysicalBytesPerSectorForPerformance));
    }
    if (unit > kMaxUnbufferedAlignment) {
      // Beyond what a run's buffers keep: an ordinary file in its place.
      ::CloseHandle(AsHandle(file));
      ::DeleteFileW(LongForm(path).c_str());
      return CreateHeld(path, 0);
    }
    *alignment = unit;
    return file;
  }

  // CreateTemporary's file, opened with `flags` besides.
  FileHandle CreateHeld(const std::filesystem::path& path, DWORD flags) {
    // A few rounds at most: each one either creates the name, finds it held,
    // or removes a leftover that stood in the way.
    DWORD last = static_cast<DWORD>(ErrorBusy());
    for (int round = 0; round < 16; ++round) {
      // CREATE_NEW never follows a link at the name: the name is taken.
      HANDLE h = ::CreateFileW(
          LongForm(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareHeld, nullptr, CREATE_NEW,
          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
      if (h != INVALID_HANDLE_VALUE) return AsFile(h);
      const DWORD code = ::GetLastError();
      // A folder, or a name still pending deletion, answers
      // ERROR_ACCESS_DENIED; so does a folder we may not create in.
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS &&
          code != ERROR_ACCESS_DENIED) {
        Fail(code);
        return {};
      }
      switch (ClearName(path)) {
        case Cleared::kRemoved:
          last = static_cast<DWORD>(ErrorBusy());
          continue;
        case Cleared::kNothingThere:
          if (code == ERROR_ACCESS_DENIED) {
            Fail(code);
            return {};
          }
          // Gone meanwhile, or (under Wine) a host link to nothing, which
          // takes the name yet cannot be opened or removed from here.
          last = ERROR_FILE_EXISTS;
          continue;
        case Cleared::kFailed:
          return {};
      }
    }
    Fail(last);
    return {};
  }

  FileHandle LockSet(const std::filesystem::path& lock_path, bool wait) override {
    int denied = 0;
    for (;;) {
      // No sharing at all: the open itself is the lock. The system removes
      // the file when its last handle closes, a killed holder's included.
      HANDLE h = ::CreateFileW(LongForm(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                               0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                   FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
      if (h != INVALID_HANDLE_VALUE) return AsFile(h);
      const DWORD code = ::GetLastError();
      // A file whose last holder just closed it answers ERROR_ACCESS_DENIED
      // while it is being removed: for a moment, not as a folder we may not
      // write to does.
      const bool pending = code == ERROR_ACCESS_DENIED && ++denied < 40;
      if (!pending && (!wait || code != ERROR_SHARING_VIOLATION)) {
        Fail(code == ERROR_SHARING_VIOLATION ? static_cast<DWORD>(ErrorBusy()) : code);
        return {};
      }
      ::Sleep(pending ? 5 : 50);
    }
  }

  void UnlockSet(FileHandle lock, const std::filesystem::path&) override {
    if (lock.valid()) ::CloseHandle(AsHandle(lock));
  }

  bool GetSize(FileHandle file, std::uint64_t* size) override {
    LARGE_INTEGER li;
    if (!::GetFileSizeEx(AsHandle(file), &li)) return FailWithLastError();
    *size = static_cast<std::uint64_t>(li.QuadPart);
    return true;
  }

  bool SetLength(FileHandle file, std::uint64_t length) override {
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
    // FILE_END_OF_FILE_INFO leaves the file pointer where it was.
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(AsHandle(file), FileEndOfFileInfo, &end, sizeof end))
      return FailWithLastError();
    return true;
  }

  bool GetFileId(FileHandle file, FileId* id) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(AsHandle(file), &info)) return FailWithLastError();
    *id = IdOf(info);
    return true;
  }

  bool GetPathId(const std::filesystem::path& path, FileId* id) override {
    // The name itself: a link is opened, not followed, and a folder too.
    // Asking for the attributes only conflicts with no one's share mode.
    HANDLE h = ::CreateFileW(LongForm(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
    if (!ok) FailWithLastError();
    ::CloseHandle(h);
    if (ok) *id = IdOf(info);
    return ok;
  }

  bool GetPathKind(const std::filesystem::path& path, FollowLink follow, FileKind* kind) override {
    DWORD attributes = ::GetFileAttributesW(LongForm(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return MissingOrFail(kind);
    if (IsLink(attributes)) {
      if (follow == FollowLink::kNo) {
        // Only a link or a junction leads elsewhere; other reparse points
        // (a file kept in the cloud, a deduplicated one) are what they hold.
        if (IsNameSurrogate(path)) {
          *kind = FileKind::kLink;
          return true;
        }
      } else {
        // What the link leads to: the name opened as opening it would, for
        // its attributes alone.
        HANDLE h = ::CreateFileW(LongForm(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return MissingOrFail(kind);
        BY_HANDLE_FILE_INFORMATION info;
        const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
        if (!ok) FailWithLastError();
        ::CloseHandle(h);
        if (!ok) return false;
        attributes = info.dwFileAttributes;
      }
    }
    *kind = IsDirectory(attributes)                     ? FileKind::kFolder
            : (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::kCharacterDevice
                                                        : FileKind::kRegular;
    return true;
  }

  bool GetStamp(FileHandle file, FileStamp* stamp) override {
    FILE_BASIC_INFO basic;
    std::uint64_t size = 0;
    if (!GetSize(file, &size)) return false;
    if (!::GetFileInformationByHandleEx(AsHandle(file), FileBasicInfo, &basic, sizeof basic))
      return FailWithLastError();
    // Kept in the system's 100-nanosecond ticks since 1601: in nanoseconds
    // a time of today would already pass what 64 bits can hold.
    *stamp = {size, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
    return true;
  }

  bool GetPermissions(FileHandle, std::uint32_t* permissions) override {
    // Windows keeps no such bits; what is given here is ignored on creation.
    *permissions = kDefaultPermissions;
    return true;
  }

  bool Read(FileHandle file, void* buffer, std::size_t length, std::size_t* done) override {
    *done = 0;
    auto* p = static_cast<char*>(buffer);
    while (*done < length) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - *done, kMaxTransfer));
      DWORD got = 0;
      if (!::ReadFile(AsHandle(file), p + *done, want, &got, nullptr)) return FailWithLastError();
      if (got == 0) break;
      *done += got;
    }
    return true;
  }

  bool Write(FileHandle file, const void* buffer, std::size_t length) override {
    const auto* p = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kMaxTransfer));
      DWORD put = 0;
      if (!::WriteFile(AsHandle(file), p + done, want, &put, nullptr)) {
        // A pipe whose reader has gone answers either: one code for both.
        const DWORD code = ::GetLastError();
        return Fail(code == ERROR_BROKEN_PIPE ? static_cast<DWORD>(ErrorBrokenPipe()) : code);
      }
      if (put == 0) return Fail(ERROR_DISK_FULL);
      done += put;
    }
    return true;
  }

  // At an offset of their own (OVERLAPPED), never through the file pointer,
  // which a read or write at an offset also moves on a synchronous handle:
  // saving and restoring it around the call would race with another thread
  // reading the same handle.
  bool WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
               std::size_t length) override {
    const auto* p = static_cast<const std::byte*>(buffer);
    for (std::size_t done = 0; done < length;) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kMaxTransfer));
      if (!WriteAt(AsHandle(file), offset + done, p + done, want)) return false;
      done += want;
    }
    return true;
  }

  bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length) override {
    return ReadAtOffset(AsHandle(file), offset, static_cast<char*>(buffer), length);
  }

  void CloseFile(FileHandle file) override { ::CloseHandle(AsHandle(file)); }

  CopyResult KernelCopy(FileHandle, std::uint64_t, FileHandle, std::uint64_t,
                        std::uint64_t) override {
    // No ranged copy between open files that sits well beside mapped views:
    // the views do all the copying here.
    Fail(ERROR_NOT_SUPPORTED);
    return CopyResult::kRefused;
  }

  // Nothing here copies by sharing blocks (see KernelCopy).
  SharedBlocks ProveSharedBlocks(FileHandle, std::uint64_t, FileHandle, std::uint64_t,
                                 std::uint64_t, bool) override {
    return SharedBlocks::kNever;
  }

  MappingHandle CreateMapping(FileHandle file, MapAccess access) override {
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

  void CloseMapping(MappingHandle mapping) override {
    Mapping* m = AsMapping(mapping);
    ::CloseHandle(m->object);
    delete m;
  }

  View MapView(MappingHandle mapping, std::uint64_t offset, std::uint64_t length) override {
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

  // The system writes back on its own; only the wait can be asked for.
  bool StartWriteback(FileHandle) override { return true; }

  bool SyncData(FileHandle file) override {
    if (!::FlushFileBuffers(AsHandle(file))) return FailWithLastError();
    return true;
  }

  bool WaitWriteback(FileHandle file) override { return SyncData(file); }

  bool SyncFileData(const std::filesystem::path& path) override {
    HANDLE h =
        ::CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
    const bool synced = ::FlushFileBuffers(h) != 0;
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (!synced) return Fail(code);
    return true;
  }

  // NTFS journals its names: a rename is durable once made.
  bool SyncFolder(const std::filesystem::path&) override { return true; }

  bool GetMaxNameLength(const std::filesystem::path&, std::size_t* length) override {
    *length = 255;  // UTF-16 units per component, on NTFS, FAT32 and exFAT alike
    return true;
  }

  bool GetVolumeFacts(const std::filesystem::path& folder, VolumeFacts* facts) override {
    const std::wstring where = folder.empty() ? L"." : folder.wstring();
    wchar_t root[MAX_PATH + 1];
    if (!::GetVolumePathNameW(where.c_str(), root, MAX_PATH + 1)) return FailWithLastError();
    DWORD serial = 0, longest = 0, flags = 0;
    wchar_t system[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationW(root, nullptr, 0, &serial, &longest, &flags, system, MAX_PATH + 1))
      return FailWithLastError();
    ULARGE_INTEGER free_to_caller;
    if (!::GetDiskFreeSpaceExW(where.c_str(), &free_to_caller, nullptr, nullptr))
      return FailWithLastError();
    VolumeFacts out;
    out.free_bytes = free_to_caller.QuadPart;
    out.device = serial;
    for (const wchar_t* c = system; *c != 0; ++c) out.file_system += static_cast<char>(*c & 0x7F);
    // FAT12, FAT16 and FAT32 alike keep a file's size in 32 bits.
    if (out.file_system == "FAT" || out.file_system == "FAT32") out.max_file_size = 0xFFFFFFFFu;
    constexpr DWORD kBlockRefcounting = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
    out.may_share_blocks = (flags & kBlockRefcounting) != 0;
    out.removable = ::GetDriveTypeW(root) == DRIVE_REMOVABLE;
    *facts = std::move(out);
    return true;
  }

  FileHandle OpenFromMedium(const std::filesystem::path& path) override {
    // Unbuffered: every read goes to the device, whatever the cache holds.
    return OpenRegular(path, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
  }

  bool ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length,
                      std::size_t* done) override {
    std::size_t got = 0;
    auto* p = static_cast<char*>(buffer);
    while (got < length) {
      // Whole units of kMediumAlignment, as an unbuffered read must be.
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(length - got, kMaxTransfer / kMediumAlignment * kMediumAlignment));
      OVERLAPPED at{};
      at.Offset = Low(offset + got);
      at.OffsetHigh = High(offset + got);
      DWORD n = 0;
      if (!::ReadFile(AsHandle(file), p + got, want, &n, &at)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF) break;
        return Fail(code);
      }
      if (n == 0) break;
      got += n;
      if (n < want) break;  // the file's end
    }
    *done = got;
    return true;
  }

  bool DeleteFile(const std::filesystem::path& path) override {
    // DeleteFileW removes a link itself, never its target.
    if (!::DeleteFileW(LongForm(path).c_str())) return FailWithLastError();
    return true;
  }

  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // Without MOVEFILE_COPY_ALLOWED: one step on one volume, or a failure.
    if (!::MoveFileExW(LongForm(from).c_str(), LongForm(to).c_str(), MOVEFILE_REPLACE_EXISTING))
      return FailWithLastError();
    return true;
  }

  bool ListFolder(const std::filesystem::path& folder,
                  std::vector<std::filesystem::path>* names) override {
    std::wstring pattern = LongForm(folder.empty() ? std::filesystem::path(L".") : folder);
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    names->clear();
    if (search == INVALID_HANDLE_VALUE) {
      // The root of an empty drive has not even "." and "..".
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
      return FailWithLastError();
    }
    DWORD code = ERROR_NO_MORE_FILES;
    for (;;) {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names->emplace_back(std::wstring(name));
      if (!::FindNextFileW(search, &found)) {
        // Any failure ends the listing; only "no more" is the normal end.
        code = ::GetLastError();
        break;
      }
    }
    ::FindClose(search);
    if (code != ERROR_NO_MORE_FILES) return Fail(code);
    return true;
  }

  int LastError() override { return static_cast<int>(t_last_error); }

 private:
  // ReadFile and WriteFile take a DWORD count.
  static constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
  static constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

  // One buffer per thread for the streams.
  static std::byte* StreamBuffer() {
    thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[kStreamChunk]);
    return buffer.get();
  }

  // A standard handle of our own. Its bytes pass untranslated either way;
  // the C run-time's stream is put in binary mode too, so that nothing it
  // writes there is turned into CR LF.
  static FileHandle StandardHandle(DWORD which, std::FILE* stream) {
    ::_setmode(::_fileno(stream), _O_BINARY);
    HANDLE own = nullptr;
    HANDLE process = ::GetCurrentProcess();
    HANDLE standard = ::GetStdHandle(which);
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE) {
      Fail(ERROR_INVALID_HANDLE);
      return {};
    }
    if (!::DuplicateHandle(process, standard, process, &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      FailWithLastError();
      return {};
    }
    return AsFile(own);
  }

  static bool WriteAt(HANDLE h, std::uint64_t offset, const std::byte* p, DWORD length) {
    DWORD done = 0;
    while (done < length) {
      OVERLAPPED at{};
      at.Offset = Low(offset + done);
      at.OffsetHigh = High(offset + done);
      DWORD put = 0;
      if (!::WriteFile(h, p + done, length - done, &put, &at)) return FailWithLastError();
      if (put == 0) return Fail(ERROR_DISK_FULL);
      done += put;
    }
    return true;
  }

  // A regular disk file: not a pipe, console, printer or other device, and
  // not a volume or folder opened some other way.
  // kMissing when the last call failed because nothing is at the name,
  // else that failure.
  static bool MissingOrFail(FileKind* kind) {
    const DWORD code = ::GetLastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
        code != ERROR_INVALID_NAME && code != ERROR_INVALID_DRIVE && code != ERROR_BAD_NETPATH &&
        code != ERROR_BAD_NET_NAME)
      return Fail(code);
    *kind = FileKind::kMissing;
    return true;
  }

  // Whether the reparse point at `path` is a link or a junction, by its tag.
  static bool IsNameSurrogate(const std::filesystem::path& path) {
    WIN32_FIND_DATAW found;
    HANDLE h = ::FindFirstFileW(LongForm(path).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return true;
    ::FindClose(h);
    return IsReparseTagNameSurrogate(found.dwReserved0);
  }

  static bool ReadAtOffset(HANDLE h, std::uint64_t offset, char* p, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kMaxTransfer));
      OVERLAPPED at{};
      at.Offset = Low(offset + done);
      at.OffsetHigh = High(offset + done);
      DWORD got = 0;
      if (!::ReadFile(h, p + done, want, &got, &at)) {
        const DWORD code = ::GetLastError();
        return Fail(code == ERROR_HANDLE_EOF ? static_cast<DWORD>(ErrorShortFile()) : code);
      }
      if (got == 0) return Fail(static_cast<DWORD>(ErrorShortFile()));
      done += got;
    }
    return true;
  }

  enum class Cleared { kRemoved, kNothingThere, kFailed };

  // Whatever stands at a temporary name: a live run's file, which it holds,
  // or a leftover or a planted link, which goes. The name itself is opened,
  // a link or a folder included. Asking to write is the test of a hold: a
  // run that holds its file shares no writing, so the open fails with a
  // sharing violation. What goes is deleted through this handle, so it is
  // this very file or link, even if the name changed meanwhile.
  static Cleared ClearName(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(
        LongForm(path).c_str(), DELETE | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND) return Cleared::kNothingThere;
      Fail(code == ERROR_SHARING_VIOLATION ? static_cast<DWORD>(ErrorBusy()) : code);
      return Cleared::kFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    DWORD code = ERROR_SUCCESS;
    if (!::GetFileInformationByHandle(h, &info)) {
      code = ::GetLastError();
    } else if (IsLink(info.dwFileAttributes)) {
      // Nobody's temporary file: the link goes, its target stays.
    } else if (IsDirectory(info.dwFileAttributes)) {
      code = ERROR_ACCESS_DENIED;
    } else if (LeadsElsewhere(h, path)) {
      // Under Wine a host symbolic link looks like the file it points to
      // and deleting it would delete that file: it is left as it is.
      code = ERROR_FILE_EXISTS;
    }
    if (code == ERROR_SUCCESS && !DeleteByHandle(h)) code = ::GetLastError();
    ::CloseHandle(h);
    if (code != ERROR_SUCCESS) {
      Fail(code);
      return Cleared::kFailed;
    }
    return Cleared::kRemoved;
  }

  // True when the file open as `h` is known to sit somewhere other than
  // `path` names: in another folder, or under another name. Where either
  // final name cannot be had, nothing is known.
  static bool LeadsElsewhere(HANDLE h, const std::filesystem::path& path) {
    // Split by hand: the extended form's prefix is no root a path parser knows.
    const std::wstring full = LongForm(path);
    const std::size_t slash = full.find_last_of(L'\\');
    if (!full.starts_with(L"\\\\?\\") || slash == std::wstring::npos) return false;
    std::wstring parent = full.substr(0, slash);
    if (parent.ends_with(L':')) parent += L'\\';  // the root of a drive, not the drive
    HANDLE folder = ::CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return false;
    std::wstring expected = FinalName(folder);
    ::CloseHandle(folder);
    const std::wstring actual = FinalName(h);
    if (expected.empty() || actual.empty()) return false;
    if (expected.back() != L'\\') expected += L'\\';
    expected += full.substr(slash + 1);
    return ::CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()),
                                  actual.c_str(), static_cast<int>(actual.size()),
                                  TRUE) != CSTR_EQUAL;
  }

  static std::wstring FinalName(HANDLE h) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (n == 0) return {};
      if (n < name.size()) {
        name.resize(n);
        return name;
      }
      name.resize(n);
    }
  }
};

}  // namespace

// Large pages need a privilege users do not hold: small pages it is.
void AdviseHugePages(void*, std::size_t) {}

// Handles are a per-process table of millions: nothing to raise.
void RaiseOpenFileLimit() {}

FileServices& SystemFileServices() {
  static Win32FileServices services;
  return services;
}

std::uint64_t MapGranularity() { return Granularity(); }

int ErrorFileNotFound() { return ERROR_FILE_NOT_FOUND; }   // 2
int ErrorInvalidData() { return ERROR_INVALID_DATA; }      // 13
int ErrorShortFile() { return ERROR_HANDLE_EOF; }          // 38
int ErrorIo() { return ERROR_IO_DEVICE; }                  // 1117
int ErrorNotRegularFile() { return ERROR_NOT_SUPPORTED; }  // 50
// The code a second open of a held file gets from the system itself.
int ErrorBusy() { return ERROR_SHARING_VIOLATION; }   // 32
int ErrorChecksum() { return ERROR_CRC; }             // 23
int ErrorCancelled() { return ERROR_CANCELLED; }      // 1223
int ErrorSameFile() { return ERROR_ALREADY_EXISTS; }  // 183

int ErrorNameTooLong() { return ERROR_FILENAME_EXCED_RANGE; }  // 206
// "The volume for a file has been externally altered so that the opened
// file is no longer valid."
int ErrorChanged() { return ERROR_FILE_INVALID; }  // 1006
// What opening a folder as a file answers.
int ErrorIsFolder() { return ERROR_ACCESS_DENIED; }  // 5

int ErrorNoMemory() { return ERROR_NOT_ENOUGH_MEMORY; }  // 8
// What a write into a pipe whose reader has gone answers.
int ErrorBrokenPipe() { return ERROR_NO_DATA; }  // 232
int ErrorFileTooLarge() { return ERROR_FILE_TOO_LARGE; }
int ErrorDiskFull() { return ERROR_DISK_FULL; }

std::int64_t StampSeconds(std::int64_t time) {
  // 100-nanosecond ticks since 1601, which is 11644473600 s before 1970.
  constexpr std::int64_t kPerSecond = 10000000;
  constexpr std::int64_t kFrom1601To1970 = 11644473600;
  return time / kPerSecond - (time % kPerSecond < 0 ? 1 : 0) - kFrom1601To1970;
}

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
    text = Utf16ToUtf8(std::u16string(buffer, buffer + length));
  } else {
    text = "Unknown error " + std::to_string(code);
  }
  if (buffer != nullptr) ::LocalFree(buffer);
  return texts.emplace(code, std::move(text)).first->second;
}

}  // namespace karve::platform
