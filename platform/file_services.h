// File and mapping services: the only way the engine reaches files.
//
// Contract:
// - Every call reports failure by its return value (an invalid handle, false,
//   a null view or CopyResult) and records the system's code, which
//   LastError() gives until the next failing call on the same thread. Codes
//   are the system's own (errno on POSIX, GetLastError() on Windows).
// - Only regular files are ever opened for reading: a folder, FIFO, device or
//   anything else is refused at once, never waited on. OpenSource alone also
//   takes block devices and streams, as sources of a split.
// - Nothing is ever written through a name: files are created anew under a
//   temporary name (CreateTemporary) and given their final name by Rename,
//   which replaces whatever stood there (a link included) without following it.
// - A mapping object covers a file at the size it has when the object is made.
//   A view may start at any byte offset: the implementation maps from the
//   offset rounded down to the system's granularity and hands back a pointer
//   to the requested byte. A view may not pass the object's end.
// - Files and mapping objects are independent: either may be closed first.
// - CopyBetweenViews never kills the process on a page that cannot be read or
//   written (a file cut short under a mapping, a bad disk block): it fails
//   with an I/O error instead.
// - Durability is asked for, never implied: data reaches the disk by
//   SyncData, names created, renamed or removed by SyncFolder.
// - Calls on different handles may come from different threads at once;
//   LastError() is each thread's own. So may ReadAt and WriteAt on one
//   handle: each goes to its own offset, never through the file's current
//   position, which Read and Write use and which a call at an offset may
//   move (Windows): a handle read or written from its position is never
//   also read or written at an offset.
// - Nothing here is tied to one system's types; each system's implementation
//   sits in a folder of its own beside this header (linux/, win32/).
#ifndef KARVE_PLATFORM_FILE_SERVICES_H_
#define KARVE_PLATFORM_FILE_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace karve::platform {

// Typed handles, so a file can never be passed where a mapping is meant.
struct FileHandle {
  std::intptr_t value = -1;
  bool valid() const { return value != -1; }
  friend bool operator==(FileHandle, FileHandle) = default;
  friend bool operator<(FileHandle a, FileHandle b) { return a.value < b.value; }
};
struct MappingHandle {
  std::intptr_t value = -1;
  bool valid() const { return value != -1; }
  friend bool operator==(MappingHandle, MappingHandle) = default;
  friend bool operator<(MappingHandle a, MappingHandle b) { return a.value < b.value; }
};

// What makes two names the same file: device and inode on POSIX, volume
// serial number and file index on Windows.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// What tells that a file changed: its size and the times of its last data
// change and last change of any kind, in the system's own unit (nanoseconds
// on POSIX, 100-nanosecond ticks on Windows). Stamps are only compared with
// stamps taken on the same system, for equality.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

enum class MapAccess { kRead, kReadWrite };

// What a split's source is: measured and read at offsets (a regular file, a
// block device, whose size is the device's), or read once to its end (a
// pipe, FIFO or character device).
enum class SourceKind { kFile, kBlockDevice, kStream };

// What stands at a name.
enum class FileKind {
  kMissing,  // nothing: no such name, or a folder on its way is missing
  kRegular,
  kFolder,
  kFifo,
  kCharacterDevice,
  kBlockDevice,
  kLink,   // a symbolic link (on Windows a symbolic link or a junction),
           // only when the link itself is asked about
  kOther,  // a socket, or anything else the system has
};

// Whether a question about a name follows a final link to what it names.
enum class FollowLink { kNo, kYes };

enum class CopyResult {
  kOk,
  kRefused,           // KernelCopy only: the kernel cannot copy between these
                      // two files (another file system, no support); the
                      // caller copies the whole range some other way
  kSourceFault,       // the source could not be read
  kDestinationFault,  // the destination could not be written
};

// What a look at two files' blocks on the disk comes to.
enum class SharedBlocks {
  kProven,    // every byte of both ranges sits in the very same disk block
  kUnproven,  // not shown for these ranges: copied, changed since, or laid
              // out in a way not understood (the bytes may still be equal)
  kNever,     // these two files never share blocks here (another file
              // system, one that does not share, no way to ask): ask no more
};

inline constexpr std::uint64_t kNoFileSizeLimit = ~std::uint64_t{0};

// What a folder's volume allows and holds, asked before a set is written.
struct VolumeFacts {
  // The largest file the file system holds: 4 GiB - 1 byte on FAT;
  // kNoFileSizeLimit where no limit is known.
  std::uint64_t max_file_size = kNoFileSizeLimit;
  std::uint64_t free_bytes = ~std::uint64_t{0};  // what an unprivileged writer may still use
  // "FAT32", "FAT", "exFAT", "NTFS", ... where the system names it; may be empty.
  std::string file_system;
  // The medium can be taken out (a USB stick, a card), as the system reports
  // it: /sys/block/*/removable on Linux, GetDriveType on Windows.
  bool removable = false;
  // The file system may share blocks between files, so that a copy inside it
  // may need no room.
  bool may_share_blocks = false;
  std::uint64_t device = 0;  // as FileId::device of the files on it
};
// The most an unbuffered file's writes are asked to keep aligned to; a file
// system that asks more is treated as one that refuses them.
inline constexpr std::size_t kMaxUnbufferedAlignment = 65536;
// Reads from the medium (ReadFromMedium) go in whole units of this many
// bytes, at offsets and into buffers aligned to it, as unbuffered reads must.
inline constexpr std::size_t kMediumAlignment = 4096;

struct View {
  void* base = nullptr;       // what the system mapped (aligned down)
  std::size_t mapped = 0;     // bytes the system mapped from base
  std::byte* data = nullptr;  // the requested first byte
  std::size_t size = 0;       // bytes usable from data
  explicit operator bool() const { return data != nullptr; }
};

class FileServices {
 public:
  virtual ~FileServices() = default;

  // Opens an existing regular file for reading; others may read and write it
  // meanwhile. Anything but a regular file fails at once (a folder with the
  // system's "is a directory" code, others with ErrorNotRegularFile()).
  virtual FileHandle OpenForRead(const std::filesystem::path& path) = 0;
  // A hint that `file` is about to be read once from start to end, so the
  // system reads further ahead. Nothing where the system has no such hint.
  virtual void AdviseSequential(FileHandle file) = 0;
  // How many bytes of [offset, offset + length) of `file` the system's cache
  // holds, a page at a time. False where the system cannot tell.
  virtual bool CachedBytes(FileHandle file, std::uint64_t offset, std::uint64_t length,
                           std::uint64_t* cached) = 0;
  // A hint that the range will not be read again: its cached pages may go.
  // Changed pages are kept until written out. Nothing where the system has
  // no such hint.
  virtual void DropCached(FileHandle file, std::uint64_t offset, std::uint64_t length) = 0;
  // How many files a run may keep open at once beside the few of its own:
  // the parts a check opened stay open for the copy up to this many. Reads
  // the process's limit as it stands (RaiseOpenFileLimit raises it).
  virtual std::size_t OpenFileBudget() = 0;
  // Opens a split's source for reading and says what it is in *kind: a
  // regular file (as OpenForRead), a block device (GetSize gives its size)
  // or, with `streams`, a stream; opening a FIFO then waits for its writer,
  // as any reader's does. Without `streams` a stream fails at once with
  // ErrorNotRegularFile(), never waited on; so does a socket or anything
  // else, and a folder with ErrorIsFolder().
  virtual FileHandle OpenSource(const std::filesystem::path& path, bool streams,
                                SourceKind* kind) = 0;
  // The process's standard input or output as a handle of its own (closing
  // it leaves the process's stream open), moving bytes untranslated.
  virtual FileHandle OpenStandardInput() = 0;
  virtual FileHandle OpenStandardOutput() = 0;
  // Creates `path` anew for reading and writing, with permission bits
  // `permissions` (the umask still applies; ignored where the system has no
  // such bits), held by this process alone until closed. Whatever stands at
  // the name and is held by no live process (a leftover of a killed run, a
  // planted link) is removed first, never followed; a name held by a live
  // process fails with ErrorBusy(). For temporary names only.
  virtual FileHandle CreateTemporary(const std::filesystem::path& path,
                                     std::uint32_t permissions) = 0;
  // As CreateTemporary, for a file that is then written around the system's
  // cache, straight to the device (O_DIRECT; FILE_FLAG_NO_BUFFERING with
  // FILE_FLAG_WRITE_THROUGH): *alignment is the unit its writes at an offset
  // must keep (offset, length and buffer address all multiples of it), and
  // a buffer of that alignment is never more than kMaxUnbufferedAlignment.
  // *alignment is 0 where the file system refuses such writes (tmpfs on an
  // older kernel, some FUSE file systems): the file is then an ordinary one.
  // Such a file is never read, nor mapped.
  virtual FileHandle CreateUnbufferedTemporary(const std::filesystem::path& path,
                                               std::uint32_t permissions,
                                               std::size_t* alignment) = 0;
  virtual bool GetSize(FileHandle file, std::uint64_t* size) = 0;
  // Gives the file its final length. Windows reserves the space here; POSIX
  // leaves the file sparse, so that a file system that shares blocks needs
  // none: a full disk is then reported by the kernel copy, or when a
  // writable mapping is made.
  virtual bool SetLength(FileHandle file, std::uint64_t length) = 0;
  virtual bool GetFileId(FileHandle file, FileId* id) = 0;
  // GetSize and GetFileId at once: a set's check asks both of every part,
  // and a system call costs dearly on some virtual machines.
  virtual bool GetSizeAndId(FileHandle file, std::uint64_t* size, FileId* id) {
    return GetSize(file, size) && GetFileId(file, id);
  }
  // The identity of the name itself (a link is not followed). False with
  // ErrorFileNotFound() when nothing is there.
  virtual bool GetPathId(const std::filesystem::path& path, FileId* id) = 0;
  // What stands at `path`. With FollowLink::kYes a final link is followed
  // (one that leads nowhere is kMissing), as opening the name would; with
  // kNo the name itself is looked at and a link is kLink, as replacing the
  // name would find it. Opens nothing, so a FIFO is never waited on. False
  // with the system's code when the system cannot tell (a folder on the way
  // that may not be searched, a loop of links).
  virtual bool GetPathKind(const std::filesystem::path& path, FollowLink follow,
                           FileKind* kind) = 0;
  // The file's size and change times now.
  virtual bool GetStamp(FileHandle file, FileStamp* stamp) = 0;
  // The file's permission bits, for files made from it.
  virtual bool GetPermissions(FileHandle file, std::uint32_t* permissions) = 0;
  // Sequential transfers from the current position: the small index file.
  virtual bool Read(FileHandle file, void* buffer, std::size_t length, std::size_t* done) = 0;
  virtual bool Write(FileHandle file, const void* buffer, std::size_t length) = 0;
  // Reads exactly `length` bytes at `offset`; fewer bytes in the file fails
  // with ErrorShortFile().
  virtual bool ReadAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t length) = 0;
  // Writes all `length` bytes at `offset`, inside the file's length: the
  // recovery files' stripes, written and read back again and again, which
  // through views would fault in every page anew.
  virtual bool WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                       std::size_t length) = 0;
  virtual void CloseFile(FileHandle file) = 0;

  // Copies `length` bytes inside the kernel, sharing blocks where the file
  // system can. kRefused when the kernel cannot for this pair of files.
  virtual CopyResult KernelCopy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                std::uint64_t to_offset, std::uint64_t length) = 0;
  // Whether [to_offset, to_offset + length) of `to` is held by the very same
  // disk blocks as [from_offset, from_offset + length) of `from`, as a kernel
  // copy that shared them leaves it; only then do the two ranges read alike
  // for as long as neither file changes. With `flush`, both files' changed
  // pages go to the disk first: a change since the copy, which a file system
  // that shares blocks writes to blocks of its own, then shows as unproven.
  virtual SharedBlocks ProveSharedBlocks(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                         std::uint64_t to_offset, std::uint64_t length,
                                         bool flush) = 0;

  // Moves up to `length` bytes from the stream `from` (its current position)
  // into `to` at `to_offset`, in the kernel where it can (a pipe), else
  // through a buffer. Stops early at the stream's end (*ended set) or when a
  // signal comes (neither: the caller asks whether to stop, then goes on).
  // *done is what reached `to`; *consumed what left the stream, which can
  // be more when a write failed.
  virtual CopyResult CopyFromStream(FileHandle from, FileHandle to, std::uint64_t to_offset,
                                    std::uint64_t length, std::uint64_t* done,
                                    std::uint64_t* consumed, bool* ended) = 0;
  // A mapping object over the file as large as the file is now. A writable
  // one has every byte's space reserved, or fails as the disk is full.
  virtual MappingHandle CreateMapping(FileHandle file, MapAccess access) = 0;
  virtual void CloseMapping(MappingHandle mapping) = 0;
  // `length` 0 maps to the end of the object.
  virtual View MapView(MappingHandle mapping, std::uint64_t offset, std::uint64_t length) = 0;
  // Starts writing the view's changes back; does not wait for the disk.
  virtual bool FlushView(const View& view) = 0;
  virtual void UnmapView(const View& view) = 0;
  // Copies between views. A page that faults (the file was cut short under
  // the view, a disk block cannot be read) fails the copy with an I/O error
  // and says on which side the fault was.
  virtual CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) = 0;

  // Starts writing the file's changed data to the disk and returns at once,
  // so a later SyncData finds most of it written. A hint: true where the
  // system has no such call.
  virtual bool StartWriteback(FileHandle file) = 0;
  // Returns once the file's data, and what is needed to read it back (its
  // length), is on the disk: fdatasync, FlushFileBuffers.
  virtual bool SyncData(FileHandle file) = 0;
  // Returns once the file's data written so far has been handed to the disk,
  // without what SyncData adds (the journal's commit, the disk's cache):
  // many files so waited for are then synced, by SyncFileData, at the cost
  // of about one. Where the system has no such call, SyncData.
  virtual bool WaitWriteback(FileHandle file) = 0;
  // SyncData of the regular file at `path`, opened for it.
  virtual bool SyncFileData(const std::filesystem::path& path) = 0;
  // Returns once the names created, renamed or removed in `folder` (empty:
  // the current one) are on the disk. True where the system keeps names
  // durable by itself (Windows).
  virtual bool SyncFolder(const std::filesystem::path& folder) = 0;
  // The longest name one entry of `folder` may have, in the units of the
  // system's paths (bytes on POSIX, UTF-16 units on Windows).
  virtual bool GetMaxNameLength(const std::filesystem::path& folder, std::size_t* length) = 0;

  // What the volume that holds `folder` (empty: the current one) allows and
  // has free now.
  virtual bool GetVolumeFacts(const std::filesystem::path& folder, VolumeFacts* facts) = 0;
  // Opens an existing regular file so that ReadFromMedium reads it from the
  // device, not from the system's cache: its changed pages are written out
  // and its cached ones dropped (posix_fadvise on Linux), or it is opened
  // unbuffered (Windows). Anything but a regular file fails as OpenForRead.
  virtual FileHandle OpenFromMedium(const std::filesystem::path& path) = 0;
  // Reads up to `length` bytes at `offset` of a file OpenFromMedium opened;
  // `offset`, `length` and `buffer` are multiples of kMediumAlignment. Fewer
  // bytes (*done) only at the file's end.
  virtual bool ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer,
                              std::size_t length, std::size_t* done) = 0;

  // Removes the name (a link itself, never its target).
  virtual bool DeleteFile(const std::filesystem::path& path) = 0;
  // Gives `from` the name `to` in one step, replacing what is there.
  virtual bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The names in a folder (no "." or ".."), without the folder.
  virtual bool ListFolder(const std::filesystem::path& folder,
                          std::vector<std::filesystem::path>* names) = 0;
  virtual int LastError() = 0;

  // A set is changed by one run at a time: its lock is the file `lock_path`
  // beside it, held by one process alone and free again the moment that
  // process ends, a kill included (on POSIX the file may stay, unlocked; on
  // Windows the system removes it). With `wait`, returns once it is had;
  // without, a lock another run holds fails at once with ErrorBusy(). A
  // second take in the same process is another taker, refused or waited on
  // like any other. Other failures (a folder that cannot be written) are the
  // system's codes.
  virtual FileHandle LockSet(const std::filesystem::path& lock_path, bool wait) = 0;
  // Lets the lock go; the file goes with it, removed while still held so no
  // other taker is left holding a file that has no name.
  virtual void UnlockSet(FileHandle lock, const std::filesystem::path& lock_path) = 0;
};

// The system's own services. On POSIX the first call also makes a write past
// the file-size limit fail with EFBIG instead of ending the process.
FileServices& SystemFileServices();

// Raises the process's limit of open files as far as a run can use them,
// for OpenFileBudget to read: a program calls it once at start-up. Nothing
// where the system's limit needs no raising (Windows).
void RaiseOpenFileLimit();

// Asks the system to back [data, data + size) with huge pages: the engine's
// large buffers. Nothing where it has no such hint.
void AdviseHugePages(void* data, std::size_t size);

// The alignment of a view's start: the page size on POSIX, the allocation
// granularity on Windows. A view of `length` bytes at `offset` maps
// offset % MapGranularity() bytes more than asked, rounded up to a page.
std::uint64_t MapGranularity();

// Permission bits for files made without a file to take them from.
inline constexpr std::uint32_t kDefaultPermissions = 0666;

// A time of a FileStamp in whole seconds since 1970-01-01 UTC, for showing.
std::int64_t StampSeconds(std::int64_t time);

// The system's codes for causes the engine names itself.
int ErrorFileNotFound();    // a file that is not there
int ErrorInvalidData();     // an index that cannot describe a rebuild
int ErrorShortFile();       // a file shorter than the data it must hold
int ErrorIo();              // a page that could not be read or written
int ErrorNotRegularFile();  // a FIFO, device or other non-file
int ErrorBusy();            // another run holds the file
int ErrorChecksum();        // bytes that do not match their checksum
int ErrorCancelled();       // the user asked the operation to stop
int ErrorSameFile();        // an output name that is one of the inputs
int ErrorNameTooLong();     // a name longer than its folder allows
int ErrorChanged();         // a file that changed while it was being read
int ErrorIsFolder();        // a folder where a file is meant
int ErrorNoMemory();        // memory a run needs cannot be had
int ErrorBrokenPipe();      // a stream whose reader has gone
int ErrorFileTooLarge();    // a file larger than its file system holds
int ErrorDiskFull();        // more bytes than the volume has free
int ErrorReadOnlyMedium();  // a volume nothing may be written to

// The system's description of a code, for front ends; any thread may ask.
std::string ErrorText(int code);

// Owners of one file, mapping or view: released on every way out of a scope.
class ScopedFile {
 public:
  ScopedFile(FileServices& fs, FileHandle h) : fs_(&fs), h_(h) {}
  explicit ScopedFile(FileServices& fs) : fs_(&fs) {}
  ScopedFile(ScopedFile&& o) noexcept : fs_(o.fs_), h_(std::exchange(o.h_, FileHandle{})) {}
  ScopedFile& operator=(ScopedFile&& o) noexcept {
    if (this != &o) {
      Reset();
      fs_ = o.fs_;
      h_ = std::exchange(o.h_, FileHandle{});
    }
    return *this;
  }
  ~ScopedFile() { Reset(); }
  FileHandle get() const { return h_; }
  bool valid() const { return h_.valid(); }
  void Reset() {
    if (h_.valid()) fs_->CloseFile(std::exchange(h_, FileHandle{}));
  }

 private:
  FileServices* fs_;
  FileHandle h_;
};

class ScopedMapping {
 public:
  ScopedMapping(FileServices& fs, MappingHandle h) : fs_(&fs), h_(h) {}
  explicit ScopedMapping(FileServices& fs) : fs_(&fs) {}
  ScopedMapping(ScopedMapping&& o) noexcept
      : fs_(o.fs_), h_(std::exchange(o.h_, MappingHandle{})) {}
  ScopedMapping& operator=(ScopedMapping&& o) noexcept {
    if (this != &o) {
      Reset();
      fs_ = o.fs_;
      h_ = std::exchange(o.h_, MappingHandle{});
    }
    return *this;
  }
  ~ScopedMapping() { Reset(); }
  MappingHandle get() const { return h_; }
  bool valid() const { return h_.valid(); }
  void Reset() {
    if (h_.valid()) fs_->CloseMapping(std::exchange(h_, MappingHandle{}));
  }

 private:
  FileServices* fs_;
  MappingHandle h_;
};

class ScopedView {
 public:
  ScopedView(FileServices& fs, View v) : fs_(&fs), v_(v) {}
  ScopedView(ScopedView&& o) noexcept : fs_(o.fs_), v_(std::exchange(o.v_, View{})) {}
  ScopedView& operator=(ScopedView&& o) noexcept {
    if (this != &o) {
      Reset();
      fs_ = o.fs_;
      v_ = std::exchange(o.v_, View{});
    }
    return *this;
  }
  ~ScopedView() { Reset(); }
  const View& get() const { return v_; }
  bool valid() const { return static_cast<bool>(v_); }
  std::byte* data() const { return v_.data; }
  void Reset() {
    if (v_) fs_->UnmapView(std::exchange(v_, View{}));
  }

 private:
  FileServices* fs_;
  View v_;
};

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_FILE_SERVICES_H_
