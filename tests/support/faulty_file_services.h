// A test double of the file services: passes every call to the system's
// services, can make the n-th call of one kind fail with a chosen code, or
// the k-th call of any kind throw what the system throws when it refuses
// memory or a thread (as a run's own allocations and threads do), can
// make the kernel refuse every copy (so the mapped views take over), records
// every view mapped (the bytes asked for and the bytes the system mapped)
// and the order of the calls that make a set durable, and tells whether
// every handle and view was released. Safe to call from the engine's reading
// thread and its own at once.
//
// It can also model a power cut over one folder: it keeps, for each file
// (by identity, so a rename carries it), the bytes its last sync made
// durable, and the folder's names as its last sync left them. A cut at the
// k-th call keeps what was durable then; that call and every later one
// fail, as the machine is gone.
#ifndef KARVE_TESTS_SUPPORT_FAULTY_FILE_SERVICES_H_
#define KARVE_TESTS_SUPPORT_FAULTY_FILE_SERVICES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_services.h"

namespace karve::testing {

enum class Call {
  kOpenForRead,
  kCreateTemporary,  // CreateUnbufferedTemporary too
  kGetSize,
  kSetLength,
  kGetFileId,
  kGetPathId,
  kGetPermissions,
  kRead,
  kWrite,
  kReadAt,
  kKernelCopy,
  kCreateMapping,
  kMapView,
  kFlushView,
  kCopy,
  kDeleteFile,
  kRename,
  kListFolder,
  kGetStamp,
  kStartWriteback,
  kSyncData,  // SyncFileData too, with its path
  kWaitWriteback,
  kSyncFolder,
  kGetMaxNameLength,
  kWriteAt,
  kProveSharedBlocks,
  kCopyFromStream,
  kLockSet,  // both forms; UnlockSet passes through, as CloseFile does
  kOpenStandardInput,
  kOpenStandardOutput,
  kGetPathKind,
  kGetVolumeFacts,
  kOpenFromMedium,
  kReadFromMedium,
  kCachedBytes,
  kCount
};
const char* CallName(Call c);

// The ways a durable run's bytes reach its files, for tests that take each.
enum class CopyPath {
  kKernel,      // the kernel copies (Windows: views), the cache in between
  kViews,       // the kernel refuses: mapped views
  kUnbuffered,  // read into buffers and written around the cache
};
inline constexpr CopyPath kEveryCopyPath[] = {CopyPath::kKernel, CopyPath::kViews,
                                              CopyPath::kUnbuffered};
const char* CopyPathName(CopyPath path);

// What a power cut keeps of a folder's names.
enum class PowerCut {
  // A name created, renamed or removed lasts only once the folder is
  // synced after it (POSIX asks no more of a file system).
  kPosix,
  // As kPosix, but of the name changes since the folder's last sync, the
  // newest lasts and none before it: each lasts or not on its own until
  // the sync, and the newest is the one an order of steps leans on.
  kPosixNewestName,
  // Every name change lasts at once, in order, but a file's data only once
  // the file is synced: a file renamed before its sync is left empty (ext4
  // without auto_da_alloc, among others).
  kNamesFirst,
};

// A folder's files and their bytes, by name.
using FolderBytes = std::map<std::string, std::vector<char>>;

// Makes `folder` hold exactly `files`: what a power cut left of it.
void RewriteFolder(const std::filesystem::path& folder, const FolderBytes& files);

class FaultyFileServices final : public platform::FileServices {
 public:
  struct ViewRecord {
    std::filesystem::path file;    // the file the mapping was made over
    std::uint64_t offset, length;  // as asked for
    std::uint64_t mapped;          // what the system mapped, from its aligned start
  };

  // One call that changes what is on the disk, in order: SyncData and
  // DeleteFile with their file, Rename with the new name, SyncFolder.
  struct Event {
    Call call;
    std::filesystem::path path;
  };

  // Makes the n-th call (counted from 1) of `call` fail with `code`, and
  // with `times` the ones after it too, up to that many in all.
  void FailNth(Call call, int n, int code, int times = 1) { fail_ = {call, n, code, times}; }
  // Makes the k-th call of any kind (counted from 1, on any thread) throw
  // `what` instead of passing through.
  enum class Throw { kBadAlloc, kSystemError };
  void ThrowAt(int k, Throw what) {
    std::lock_guard<std::mutex> hold(lock_);
    throw_at_ = k;
    throw_ = what;
  }
  // Calls of every kind so far.
  int all_calls() const {
    std::lock_guard<std::mutex> hold(lock_);
    return all_calls_;
  }
  bool thrown() const {
    std::lock_guard<std::mutex> hold(lock_);
    return thrown_;
  }
  // Every KernelCopy answers kRefused, as between two file systems.
  void RefuseKernelCopy(bool refuse = true) { refuse_kernel_ = refuse; }
  // CreateUnbufferedTemporary answers as a file system that takes no
  // unbuffered writes: an ordinary file, alignment 0.
  void RefuseUnbuffered(bool refuse = true) { refuse_unbuffered_ = refuse; }
  // Answers so that a durable run takes `path`; kUnbuffered only where the
  // run's options write around the cache from its size.
  void TakePath(CopyPath path) {
    RefuseUnbuffered(path != CopyPath::kUnbuffered);
    RefuseKernelCopy(path == CopyPath::kViews);
  }
  int calls(Call c) const {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_[static_cast<int>(c)];
  }
  bool failure_fired() const {
    std::lock_guard<std::mutex> hold(lock_);
    return fired_;
  }
  bool AllReleased() const {
    std::lock_guard<std::mutex> hold(lock_);
    return files_.empty() && mappings_.empty() && views_.empty() && locks_.empty();
  }
  // Read once the run is over.
  const std::vector<ViewRecord>& views() const { return view_log_; }
  const std::vector<Event>& events() const { return events_; }
  std::size_t most_views_at_once() const { return most_views_; }
  std::size_t most_files_at_once() const { return most_files_; }
  // Models a power cut over `folder`, whose files as they stand count as
  // durable. Syncs then reach the model alone, not the disk: what a cut
  // keeps is the model's to say, and a sweep of cuts runs the faster.
  void WatchPower(const std::filesystem::path& folder, PowerCut model);
  // Cuts the power at the k-th call of any kind (counted from 1).
  void CutPowerAt(int k) {
    std::lock_guard<std::mutex> hold(lock_);
    power_.cut_at = k;
  }
  // Cuts it now, between calls: what a cut right after a command keeps.
  void CutPowerNow();
  bool power_cut() const {
    std::lock_guard<std::mutex> hold(lock_);
    return power_.cut;
  }
  // What the cut left of the folder; read once the run is over.
  const FolderBytes& survivors() const { return power_.survivors; }

  // What GetVolumeFacts answers for every folder instead of the system's:
  // a FAT stick, a removable card, a full disk.
  std::optional<platform::VolumeFacts> volume_facts;
  // Runs on the bytes each ReadFromMedium gave (`done` of them, from
  // `offset` of the file at `path`), to model a medium that gives back
  // other bytes than its cache held (flash that wraps around, or fails).
  std::function<void(const std::filesystem::path& path, std::uint64_t offset, std::byte* data,
                     std::size_t done)>
      medium_reads;

  // Runs before the n-th call of a kind passes through, to change the disk.
  std::function<void(Call, int)> before_call;

  platform::FileHandle OpenForRead(const std::filesystem::path& path) override;
  void AdviseSequential(platform::FileHandle file) override { real_.AdviseSequential(file); }
  bool CachedBytes(platform::FileHandle file, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t* cached) override;
  void DropCached(platform::FileHandle file, std::uint64_t offset, std::uint64_t length) override {
    real_.DropCached(file, offset, length);
  }
  // The system's budget, unless a test set one.
  std::size_t OpenFileBudget() override {
    return open_file_budget ? *open_file_budget : real_.OpenFileBudget();
  }
  std::optional<std::size_t> open_file_budget;
  // A source's open counts as kOpenForRead.
  platform::FileHandle OpenSource(const std::filesystem::path& path, bool streams,
                                  platform::SourceKind* kind) override;
  platform::FileHandle OpenStandardInput() override;
  platform::FileHandle OpenStandardOutput() override;
  platform::CopyResult CopyFromStream(platform::FileHandle from, platform::FileHandle to,
                                      std::uint64_t to_offset, std::uint64_t length,
                                      std::uint64_t* done, std::uint64_t* consumed,
                                      bool* ended) override;
  platform::FileHandle CreateTemporary(const std::filesystem::path& path,
                                       std::uint32_t permissions) override;
  platform::FileHandle CreateUnbufferedTemporary(const std::filesystem::path& path,
                                                 std::uint32_t permissions,
                                                 std::size_t* alignment) override;
  bool GetSize(platform::FileHandle file, std::uint64_t* size) override;
  bool SetLength(platform::FileHandle file, std::uint64_t length) override;
  bool GetFileId(platform::FileHandle file, platform::FileId* id) override;
  bool GetPathId(const std::filesystem::path& path, platform::FileId* id) override;
  bool GetPathKind(const std::filesystem::path& path, platform::FollowLink follow,
                   platform::FileKind* kind) override;
  bool GetPermissions(platform::FileHandle file, std::uint32_t* permissions) override;
  bool GetStamp(platform::FileHandle file, platform::FileStamp* stamp) override;
  bool StartWriteback(platform::FileHandle file) override;
  bool SyncData(platform::FileHandle file) override;
  bool WaitWriteback(platform::FileHandle file) override;
  bool SyncFileData(const std::filesystem::path& path) override;
  bool SyncFolder(const std::filesystem::path& folder) override;
  bool GetMaxNameLength(const std::filesystem::path& folder, std::size_t* length) override;
  bool Read(platform::FileHandle file, void* buffer, std::size_t length,
            std::size_t* done) override;
  bool Write(platform::FileHandle file, const void* buffer, std::size_t length) override;
  bool ReadAt(platform::FileHandle file, std::uint64_t offset, void* buffer,
              std::size_t length) override;
  bool WriteAt(platform::FileHandle file, std::uint64_t offset, const void* buffer,
               std::size_t length) override;
  void CloseFile(platform::FileHandle file) override;
  platform::CopyResult KernelCopy(platform::FileHandle from, std::uint64_t from_offset,
                                  platform::FileHandle to, std::uint64_t to_offset,
                                  std::uint64_t length) override;
  platform::SharedBlocks ProveSharedBlocks(platform::FileHandle from, std::uint64_t from_offset,
                                           platform::FileHandle to, std::uint64_t to_offset,
                                           std::uint64_t length, bool flush) override;
  platform::MappingHandle CreateMapping(platform::FileHandle file,
                                        platform::MapAccess access) override;
  void CloseMapping(platform::MappingHandle mapping) override;
  platform::View MapView(platform::MappingHandle mapping, std::uint64_t offset,
                         std::uint64_t length) override;
  bool FlushView(const platform::View& view) override;
  void UnmapView(const platform::View& view) override;
  platform::CopyResult CopyBetweenViews(void* dst, const void* src, std::size_t length) override;
  bool GetVolumeFacts(const std::filesystem::path& folder, platform::VolumeFacts* facts) override;
  platform::FileHandle OpenFromMedium(const std::filesystem::path& path) override;
  bool ReadFromMedium(platform::FileHandle file, std::uint64_t offset, void* buffer,
                      std::size_t length, std::size_t* done) override;
  bool DeleteFile(const std::filesystem::path& path) override;
  bool Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  bool ListFolder(const std::filesystem::path& folder,
                  std::vector<std::filesystem::path>* names) override;
  platform::FileHandle LockSet(const std::filesystem::path& lock_path, bool wait) override;
  void UnlockSet(platform::FileHandle lock, const std::filesystem::path& lock_path) override;
  int LastError() override;

 private:
  // Counts the call; true when it is the one that must fail.
  bool Inject(Call c);
  void Record(Call c, const std::filesystem::path& path);
  std::filesystem::path PathOf(platform::FileHandle file);
  void Track(platform::FileHandle h, const std::filesystem::path& path);
  // The power model's steps, each after its call passed: a file made, a
  // file's data synced (by handle or by name), the folder synced.
  bool Watched(const std::filesystem::path& path) const;
  void NoteCreated(platform::FileHandle file, const std::filesystem::path& path);
  // False when the file cannot be found.
  bool NoteSynced(platform::FileHandle file, const std::filesystem::path& path);
  void NoteFolderSynced(const std::filesystem::path& folder);
  // A name given (`to`, from `from` or made anew) or removed (`from` alone).
  void NoteNamed(const std::filesystem::path& to, const std::filesystem::path& from);
  // With lock_ held: the folder's names now, each with its file's serial;
  // the serial of a file; the cut, which keeps what the model says lasts.
  std::map<std::string, int> NamesNow();
  int SerialOf(const platform::FileId& id);
  void Cut();

  struct Power {
    std::filesystem::path folder;  // empty: no model
    PowerCut model = PowerCut::kPosix;
    int cut_at = 0;
    bool cut = false;
    // A serial per file made, as the system may give a removed file's
    // identity to the next one.
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> serials;
    int next_serial = 0;
    std::map<int, std::vector<char>> synced;  // by serial: the durable bytes
    std::map<std::string, int> names;         // as the last folder sync left them
    // The name changes since: `to` names the file `serial`, `from` goes.
    struct NameChange {
      std::string to;
      int serial = 0;
      std::string from;
    };
    std::vector<NameChange> pending;
    FolderBytes survivors;
  } power_;

  mutable std::mutex lock_;
  platform::FileServices& real_ = platform::SystemFileServices();
  struct Fail {
    Call call = Call::kCount;
    int n = 0;
    int code = 0;
    int times = 1;
  } fail_;
  std::array<int, static_cast<int>(Call::kCount)> counts_{};
  bool fired_ = false;
  int all_calls_ = 0;
  int throw_at_ = 0;
  Throw throw_ = Throw::kBadAlloc;
  bool thrown_ = false;
  bool refuse_kernel_ = false;
  bool refuse_unbuffered_ = false;
  std::map<platform::FileHandle, std::filesystem::path> files_;
  std::map<platform::MappingHandle, std::filesystem::path> mappings_;
  std::set<void*> views_;
  std::set<platform::FileHandle> locks_;  // set locks, apart from the files counted
  std::size_t most_views_ = 0;
  std::size_t most_files_ = 0;
  std::vector<ViewRecord> view_log_;
  std::vector<Event> events_;
};

}  // namespace karve::testing

#endif  // KARVE_TESTS_SUPPORT_FAULTY_FILE_SERVICES_H_
