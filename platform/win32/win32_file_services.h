// The file services on Windows, one job a file beside this header: each
// file defines the members of its job, and the helpers they share are here.
#ifndef KARVE_PLATFORM_WIN32_WIN32_FILE_SERVICES_H_
#define KARVE_PLATFORM_WIN32_WIN32_FILE_SERVICES_H_

#include <windows.h>
#undef DeleteFile  // the member below, not the A/W macro

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace karve::platform {

// Records `code` as this thread's LastError(); false, for a failing return.
bool Fail(DWORD code);
bool FailWithLastError();

// The extended form of `path` ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which the system takes past MAX_PATH whatever the machine's settings.
// As it parses nothing in such a name, the name is first made full and
// normal ("." and "..", "/", trailing dots and spaces resolved as any other
// call would). A name already in a "\\?\" or "\\.\" form, a device name
// (NUL, COM1) and a name the system cannot make full stay as they are.
std::wstring LongForm(const std::filesystem::path& path);

inline HANDLE AsHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h.value); }
inline FileHandle AsFile(HANDLE h) { return FileHandle{reinterpret_cast<std::intptr_t>(h)}; }

inline DWORD High(std::uint64_t v) { return static_cast<DWORD>(v >> 32); }
inline DWORD Low(std::uint64_t v) { return static_cast<DWORD>(v & 0xFFFFFFFFu); }

// The allocation granularity, which views start at.
std::uint64_t Granularity();

// Share modes. A file opened for reading lets others do anything with it,
// as on POSIX. A temporary file shares no writing, which is what holds it
// for this process: any other open for writing (and ClearName's probe) fails
// with ERROR_SHARING_VIOLATION until the handle closes, which Windows also
// does when the process dies. It does share deletion, as the engine deletes
// and renames its temporary files while it still holds them.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
inline constexpr DWORD kShareHeld = FILE_SHARE_READ | FILE_SHARE_DELETE;

// ReadFile and WriteFile take a DWORD count.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

inline bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
inline bool IsLink(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// A regular disk file: not a pipe, console, printer or other device, and
// not a volume or folder opened some other way.
bool IsRegularFile(HANDLE h);
// Opens an existing regular file for reading, opened with `flags`, at any
// length of path; anything else is refused once opened. Without
// FILE_FLAG_BACKUP_SEMANTICS a folder fails here with ERROR_ACCESS_DENIED.
// Opening a pipe, console or device does not wait; its type turns it away
// just after.
FileHandle OpenRegular(const std::filesystem::path& path, DWORD flags);

// All `length` bytes at `offset`, whatever the handle's position.
bool WriteAtOffset(HANDLE h, std::uint64_t offset, const std::byte* p, DWORD length);
// Exactly `length` bytes at `offset`; fewer fail with ErrorShortFile().
bool ReadAtOffset(HANDLE h, std::uint64_t offset, char* p, std::size_t length);

class Win32FileServices final : public FileServices {
 public:
  FileHandle OpenForRead(const std::filesystem::path& path) override;
  void AdviseSequential(FileHandle file) override;
  bool CachedBytes(FileHandle file, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t* cached) override;
  void DropCached(FileHandle file, std::uint64_t offset, std::uint64_t length) override;
  std::size_t OpenFileBudget() override;
  FileHandle OpenSource(const std::filesystem::path& path, bool streams, SourceKind* kind) override;
  FileHandle OpenStandardInput() override;
  FileHandle OpenStandardOutput() override;
  FileHandle CreateTemporary(const std::filesystem::path& path, std::uint32_t permissions) override;
  FileHandle CreateUnbufferedTemporary(const std::filesystem::path& path, std::uint32_t permissions,
                                       std::size_t* alignment) override;
  bool GetSize(FileHandle file, std::uint64_t* size) override;
  bool SetLength(FileHandle file, std::uint64_t length) override;
  bool GetFileId(FileHandle file, FileId* id) override;
  bool GetPathId(const std::filesystem::path& path, FileId* id) override;
  bool GetPathKind(const std::filesystem::path& path, FollowLink follow, FileKind* kind) override;
  bool GetStamp(FileHandle file, FileStamp* stamp) override;
  bool GetPermissions(FileHandle file, std::uint32_t* permissions) override;
  bool Read(FileHandle file, void* buffer, std::size_t length, std::size_t* done) override;
  bool Write(FileHandle file, const void* buffer, std::size_t length) override;
  bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length) override;
  bool WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
               std::size_t length) override;
  void CloseFile(FileHandle file) override;
  CopyResult KernelCopy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                        std::uint64_t to_offset, std::uint64_t length) override;
  SharedBlocks ProveSharedBlocks(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                 std::uint64_t to_offset, std::uint64_t length,
                                 bool flush) override;
  CopyResult CopyFromStream(FileHandle from, FileHandle to, std::uint64_t to_offset,
                            std::uint64_t length, std::uint64_t* done, std::uint64_t* consumed,
                            bool* ended) override;
  MappingHandle CreateMapping(FileHandle file, MapAccess access) override;
  void CloseMapping(MappingHandle mapping) override;
  View MapView(MappingHandle mapping, std::uint64_t offset, std::uint64_t length) override;
  bool FlushView(const View& view) override;
  void UnmapView(const View& view) override;
  CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) override;
  bool StartWriteback(FileHandle file) override;
  bool SyncData(FileHandle file) override;
  bool WaitWriteback(FileHandle file) override;
  bool SyncFileData(const std::filesystem::path& path) override;
  bool SyncFolder(const std::filesystem::path& folder) override;
  bool GetMaxNameLength(const std::filesystem::path& folder, std::size_t* length) override;
  bool GetVolumeFacts(const std::filesystem::path& folder, VolumeFacts* facts) override;
  FileHandle OpenFromMedium(const std::filesystem::path& path) override;
  bool ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length,
                      std::size_t* done) override;
  bool DeleteFile(const std::filesystem::path& path) override;
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool ListFolder(const std::filesystem::path& folder,
                  std::vector<std::filesystem::path>* names) override;
  int LastError() override;
  FileHandle LockSet(const std::filesystem::path& lock_path, bool wait) override;
  void UnlockSet(FileHandle lock, const std::filesystem::path& lock_path) override;
};

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_WIN32_WIN32_FILE_SERVICES_H_
