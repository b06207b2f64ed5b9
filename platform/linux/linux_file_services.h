// The file services on Linux, one job a file beside this header: each file
// defines the members of its job, and the helpers they share are here.
#ifndef KARVE_PLATFORM_LINUX_LINUX_FILE_SERVICES_H_
#define KARVE_PLATFORM_LINUX_LINUX_FILE_SERVICES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_services.h"

namespace karve::platform {

// Records `code` as this thread's LastError(); false, for a failing return.
bool Fail(int code);

inline FileHandle AsFile(int fd) { return FileHandle{fd}; }
inline int Fd(FileHandle h) { return static_cast<int>(h.value); }

// The page size, which views and the cache count in.
std::uint64_t Granularity();

// The size of what `st` describes: a regular file's, or a block device's.
bool SizeOf(int fd, const struct stat& st, std::uint64_t* size);

// True when `path` still names the file open as `fd`.
bool SameAsName(int fd, const std::filesystem::path& path);

// Codes that belong to the file being written rather than the one read.
inline bool IsDestinationError(int code) {
  return code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS;
}

// One run of a file's bytes on the disk: `length` bytes from `logical` in
// the file sit from `physical` on the disk.
struct Extent {
  std::uint64_t logical = 0;
  std::uint64_t physical = 0;
  std::uint64_t length = 0;
};

// Whether the runs of two files put every byte of [from_offset, from_offset
// + length) of the first at the same disk address as the matching byte of
// [to_offset, to_offset + length) of the second. Each list is in file order
// and covers its range without a gap; their runs may split anywhere.
bool SameDiskBytes(const std::vector<Extent>& from, std::uint64_t from_offset,
                   const std::vector<Extent>& to, std::uint64_t to_offset, std::uint64_t length);

class LinuxFileServices final : public FileServices {
 public:
  LinuxFileServices();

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
  bool GetSizeAndId(FileHandle file, std::uint64_t* size, FileId* id) override;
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

 private:
  // Every byte, at the file's position or, given `offset`, there.
  static bool WriteAll(FileHandle file, std::optional<std::uint64_t> offset, const void* buffer,
                       std::size_t length);
  // A handle of its own on the process's stream `fd`, which closing leaves open.
  FileHandle OpenStandard(int fd);
  // Whether the disk under `device` says its medium can be taken out.
  static bool DeviceRemovable(dev_t device);
  // Whether the file system on `device` (open as `fd`) may share blocks
  // between files, asked once per device.
  bool DeviceMayShare(int fd, dev_t device);

  std::mutex devices_lock_;
  std::vector<std::pair<dev_t, bool>> devices_;
};

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_LINUX_LINUX_FILE_SERVICES_H_
