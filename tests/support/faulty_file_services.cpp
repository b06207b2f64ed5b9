/*
 * Puts a counting, failing and recording layer between the engine and the system's file services.
 * A counted call first goes through Inject, which may throw, cut the power or make the call fail;
 * otherwise it passes to real_, and what came of it is noted in the tables of open handles,
 * mappings, views and locks. The release calls skip Inject, so clean-up still works after a
 * failure or a cut. The power model follows made, renamed, deleted and synced files through the
 * Note methods, and Cut turns that record into the survivors. One plain mutex, lock_, guards the
 * shared state, so methods that take it must not call each other while holding it.
 */
#include "tests/support/faulty_file_services.h"

#include <fstream>
#include <new>
#include <system_error>

namespace karve::testing {

using platform::CopyResult;
using platform::FileHandle;
using platform::MappingHandle;

const char* CopyPathName(CopyPath path) {
  switch (path) {
    case CopyPath::kKernel:
      return "kernel";
    case CopyPath::kViews:
      return "views";
    case CopyPath::kUnbuffered:
      return "unbuffered";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "?";
}

// Indexes the table by the enumerator's value, so the names must stand in the order of Call.
// kCount is not a call and has no entry.
const char* CallName(Call c) {
  static const char* const kNames[] = {"OpenForRead",
                                       "CreateTemporary",
                                       "GetSize",
                                       "SetLength",
                                       "GetFileId",
                                       "GetPathId",
                                       "GetPermissions",
                                       "Read",
                                       "Write",
                                       "ReadAt",
                                       "KernelCopy",
                                       "CreateMapping",
                                       "MapView",
                                       "FlushView",
                                       "Copy",
                                       "DeleteFile",
                                       "Rename",
                                       "ListFolder",
                                       "GetStamp",
                                       "StartWriteback",
                                       "SyncData",
                                       "WaitWriteback",
                                       "SyncFolder",
                                       "GetMaxNameLength",
                                       "WriteAt",
                                       "ProveSharedBlocks",
                                       "CopyFromStream",
                                       "LockSet",
                                       "OpenStandardInput",
                                       "OpenStandardOutput",
                                       "GetPathKind",
                                       "GetVolumeFacts",
                                       "OpenFromMedium",
                                       "ReadFromMedium",
                                       "CachedBytes"};
  // This catches a kind added without a name, but not two names in the wrong order.
  static_assert(std::size(kNames) == static_cast<std::size_t>(Call::kCount));
  return kNames[static_cast<int>(c)];
}

namespace {

// LastError() is each thread's own, the injected code too.
thread_local bool t_last_was_injected = false;
// Has meaning only while t_last_was_injected is true on the same thread.
thread_local int t_injected_error = 0;

}  // namespace

// Decides the fate of one call, in a fixed order: count it, run the hook, throw, cut the power,
// then the chosen failure. It takes lock_ itself, so no caller may hold it.
bool FaultyFileServices::Inject(Call c) {
  std::lock_guard<std::mutex> hold(lock_);
  const int n = ++counts_[static_cast<int>(c)];
  // The hook runs with lock_ held, and the mutex is not recursive: it may change the disk by other
  // means but must not call this object. It also runs for a call that is about to fail.
  if (before_call) before_call(c, n);
  const int k = ++all_calls_;
  // k starts at 1, so the default 0 never matches. The throw comes before the cut: if both name
  // the same k, the throw wins and the cut is passed over, since it too matches one k exactly.
  if (k == throw_at_) {
    thrown_ = true;
    if (throw_ == Throw::kBadAlloc) throw std::bad_alloc();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread start");
  }
  // The cut comes before the k-th call reaches the disk. With cut_at 5, calls 1 to 4 have passed,
  // and call 5 finds the power gone and fails.
  if (k == power_.cut_at && !power_.cut) Cut();
  if (power_.cut) {
    // The machine is gone: nothing more reaches the disk.
    t_last_was_injected = true;
    // From here on every counted call reports the system's I/O error code, whatever FailNth asked
    // for.
    t_injected_error = platform::ErrorIo();
    return true;
  }
  // The failing calls are a window of `times` calls from the n-th of that kind: FailNth(kRead, 3,
  // code, 2) fails reads 3 and 4 and lets read 5 pass. Assigning false for a passing call matters
  // too, as LastError must then give the system's code and not an old injected one.
  t_last_was_injected = c == fail_.call && n >= fail_.n && n < fail_.n + fail_.times;
  if (t_last_was_injected) {
    fired_ = true;
    t_injected_error = fail_.code;
  }
  return t_last_was_injected;
}

void FaultyFileServices::Record(Call c, const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back({c, path});
}

// Returns a copy, since another thread may change files_ once the lock is released. A handle not
// tracked gives an empty path.
std::filesystem::path FaultyFileServices::PathOf(FileHandle file) {
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = files_.find(file);
  return found == files_.end() ? std::filesystem::path() : found->second;
}

FileHandle FaultyFileServices::OpenForRead(const std::filesystem::path& path) {
  if (Inject(Call::kOpenForRead)) return {};
  FileHandle h = real_.OpenForRead(path);
  if (h.valid()) Track(h, path);
  return h;
}

bool FaultyFileServices::GetVolumeFacts(const std::filesystem::path& folder,
                                        platform::VolumeFacts* facts) {
  if (Inject(Call::kGetVolumeFacts)) return false;
  // Tested after Inject, so an injected failure wins even when a test has set its own facts.
  if (volume_facts) {
    *facts = *volume_facts;
    return true;
  }
  return real_.GetVolumeFacts(folder, facts);
}

FileHandle FaultyFileServices::OpenFromMedium(const std::filesystem::path& path) {
  if (Inject(Call::kOpenFromMedium)) return {};
  FileHandle h = real_.OpenFromMedium(path);
  if (h.valid()) Track(h, path);
  return h;
}

bool FaultyFileServices::ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer,
                                        std::size_t length, std::size_t* done) {
  if (Inject(Call::kReadFromMedium)) return false;
  if (!real_.ReadFromMedium(file, offset, buffer, length, done)) return false;
  // The hook gets the caller's own buffer and may change the bytes in place. PathOf has released
  // lock_ by then, so unlike before_call this hook runs without it.
  if (medium_reads) medium_reads(PathOf(file), offset, static_cast<std::byte*>(buffer), *done);
  return true;
}

FileHandle FaultyFileServices::OpenStandardInput() {
  if (Inject(Call::kOpenStandardInput)) return {};
  FileHandle h = real_.OpenStandardInput();
  // The streams have no path, so a label stands in for one in files_. They still count towards
  // most_files_at_once and AllReleased.
  if (h.valid()) Track(h, "standard input");
  return h;
}

FileHandle FaultyFileServices::OpenStandardOutput() {
  if (Inject(Call::kOpenStandardOutput)) return {};
  FileHandle h = real_.OpenStandardOutput();
  if (h.valid()) Track(h, "standard output");
  return h;
}

FileHandle FaultyFileServices::OpenSource(const std::filesystem::path& path, bool streams,
                                          platform::SourceKind* kind) {
  if (Inject(Call::kOpenForRead)) return {};
  FileHandle h = real_.OpenSource(path, streams, kind);
  if (h.valid()) Track(h, path);
  return h;
}

CopyResult FaultyFileServices::CopyFromStream(FileHandle from, FileHandle to,
                                              std::uint64_t to_offset, std::uint64_t length,
                                              std::uint64_t* done, std::uint64_t* consumed,
                                              bool* ended) {
  // The outputs are set to nothing moved, so a caller that reads them after the failure does not
  // see leftovers from an earlier call.
  if (Inject(Call::kCopyFromStream)) {
    *done = *consumed = 0;
    *ended = false;
    return CopyResult::kSourceFault;
  }
  return real_.CopyFromStream(from, to, to_offset, length, done, consumed, ended);
}

FileHandle FaultyFileServices::CreateTemporary(const std::filesystem::path& path,
                                               std::uint32_t permissions) {
  if (Inject(Call::kCreateTemporary)) return {};
  FileHandle h = real_.CreateTemporary(path, permissions);
  if (h.valid()) {
    Track(h, path);
    // Noted only after the real call made the file, because the model needs the identity the
    // system gave it.
    NoteCreated(h, path);
  }
  return h;
}

FileHandle FaultyFileServices::CreateUnbufferedTemporary(const std::filesystem::path& path,
                                                         std::uint32_t permissions,
                                                         std::size_t* alignment) {
  *alignment = 0;
  if (Inject(Call::kCreateTemporary)) return {};
  // When refused, the file is an ordinary one and the alignment keeps the 0 set above. Both forms
  // are then tracked and noted alike.
  FileHandle h = refuse_unbuffered_ ? real_.CreateTemporary(path, permissions)
                                    : real_.CreateUnbufferedTemporary(path, permissions, alignment);
  if (h.valid()) {
    Track(h, path);
    NoteCreated(h, path);
  }
  return h;
}

bool FaultyFileServices::GetSize(FileHandle file, std::uint64_t* size) {
  if (Inject(Call::kGetSize)) return false;
  return real_.GetSize(file, size);
}

bool FaultyFileServices::SetLength(FileHandle file, std::uint64_t length) {
  if (Inject(Call::kSetLength)) return false;
  return real_.SetLength(file, length);
}

bool FaultyFileServices::GetFileId(FileHandle file, platform::FileId* id) {
  if (Inject(Call::kGetFileId)) return false;
  return real_.GetFileId(file, id);
}

bool FaultyFileServices::GetPathId(const std::filesystem::path& path, platform::FileId* id) {
  if (Inject(Call::kGetPathId)) return false;
  return real_.GetPathId(path, id);
}

bool FaultyFileServices::GetPathKind(const std::filesystem::path& path, platform::FollowLink follow,
                                     platform::FileKind* kind) {
  if (Inject(Call::kGetPathKind)) return false;
  return real_.GetPathKind(path, follow, kind);
}

bool FaultyFileServices::GetPermissions(FileHandle file, std::uint32_t* permissions) {
  if (Inject(Call::kGetPermissions)) return false;
  return real_.GetPermissions(file, permissions);
}

bool FaultyFileServices::Read(FileHandle file, void* buffer, std::size_t length,
                              std::size_t* done) {
  if (Inject(Call::kRead)) return false;
  return real_.Read(file, buffer, length, done);
}

bool FaultyFileServices::Write(FileHandle file, const void* buffer, std::size_t length) {
  if (Inject(Call::kWrite)) return false;
  return real_.Write(file, buffer, length);
}

bool FaultyFileServices::ReadAt(FileHandle file, std::uint64_t offset, void* buffer,
                                std::size_t length) {
  if (Inject(Call::kReadAt)) return false;
  return real_.ReadAt(file, offset, buffer, length);
}

bool FaultyFileServices::CachedBytes(FileHandle file, std::uint64_t offset, std::uint64_t length,
                                     std::uint64_t* cached) {
  if (Inject(Call::kCachedBytes)) return false;
  return real_.CachedBytes(file, offset, length, cached);
}

bool FaultyFileServices::WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                                 std::size_t length) {
  if (Inject(Call::kWriteAt)) return false;
  return real_.WriteAt(file, offset, buffer, length);
}

void FaultyFileServices::CloseFile(FileHandle file) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Forgotten before the real close: once closed, the system may give the same handle value to
    // an open on another thread, and a later erase would drop that new file's entry.
    files_.erase(file);
  }
  real_.CloseFile(file);
}

bool FaultyFileServices::GetStamp(FileHandle file, platform::FileStamp* stamp) {
  if (Inject(Call::kGetStamp)) return false;
  return real_.GetStamp(file, stamp);
}

bool FaultyFileServices::WaitWriteback(FileHandle file) {
  if (Inject(Call::kWaitWriteback)) return false;
  // With a model the wait is skipped and the synced bytes stay as they are, so a run that relies
  // on writeback alone loses its data in a cut.
  if (!power_.folder.empty()) return true;  // durable by no means: the model ignores it
  return real_.WaitWriteback(file);
}

bool FaultyFileServices::SyncFileData(const std::filesystem::path& path) {
  if (Inject(Call::kSyncData)) return false;
  // Recorded before the sync is tried, unlike a rename or a delete, which is recorded once it has
  // succeeded. An injected failure leaves no event.
  Record(Call::kSyncData, path);
  // A name that is not there fails as the system fails it.
  if (!power_.folder.empty() && NoteSynced({}, path)) return true;
  return real_.SyncFileData(path);
}

bool FaultyFileServices::StartWriteback(FileHandle file) {
  if (Inject(Call::kStartWriteback)) return false;
  if (!power_.folder.empty()) return true;
  return real_.StartWriteback(file);
}

bool FaultyFileServices::SyncData(FileHandle file) {
  if (Inject(Call::kSyncData)) return false;
  Record(Call::kSyncData, PathOf(file));
  // With a model the sync ends here once the bytes are noted. If NoteSynced cannot find or read
  // the file, the real sync runs and gives its own result and error code.
  if (!power_.folder.empty() && NoteSynced(file, {})) return true;
  return real_.SyncData(file);
}

bool FaultyFileServices::SyncFolder(const std::filesystem::path& folder) {
  if (Inject(Call::kSyncFolder)) return false;
  Record(Call::kSyncFolder, folder);
  if (!power_.folder.empty()) {
    NoteFolderSynced(folder);
    return true;
  }
  return real_.SyncFolder(folder);
}

bool FaultyFileServices::GetMaxNameLength(const std::filesystem::path& folder,
                                          std::size_t* length) {
  if (Inject(Call::kGetMaxNameLength)) return false;
  return real_.GetMaxNameLength(folder, length);
}

CopyResult FaultyFileServices::KernelCopy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                          std::uint64_t to_offset, std::uint64_t length) {
  if (Inject(Call::kKernelCopy)) return CopyResult::kSourceFault;
  // A refusal is an answer and not an injected failure: failure_fired stays as it was.
  if (refuse_kernel_) return CopyResult::kRefused;
  return real_.KernelCopy(from, from_offset, to, to_offset, length);
}

platform::SharedBlocks FaultyFileServices::ProveSharedBlocks(FileHandle from,
                                                             std::uint64_t from_offset,
                                                             FileHandle to, std::uint64_t to_offset,
                                                             std::uint64_t length, bool flush) {
  // An injected failure proves nothing: the bytes are then read where they were written.
  if (Inject(Call::kProveSharedBlocks)) return platform::SharedBlocks::kUnproven;
  return real_.ProveSharedBlocks(from, from_offset, to, to_offset, length, flush);
}

MappingHandle FaultyFileServices::CreateMapping(FileHandle file, platform::MapAccess access) {
  if (Inject(Call::kCreateMapping)) return {};
  MappingHandle h = real_.CreateMapping(file, access);
  if (h.valid()) {
    // Looked up before lock_ is taken, as PathOf takes it too and would block on itself.
    const std::filesystem::path path = PathOf(file);
    std::lock_guard<std::mutex> hold(lock_);
    mappings_[h] = path;
  }
  return h;
}

void FaultyFileServices::CloseMapping(MappingHandle mapping) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Erased before the real close for the same reason as in CloseFile: the value may be handed
    // out again at once.
    mappings_.erase(mapping);
  }
  real_.CloseMapping(mapping);
}

platform::View FaultyFileServices::MapView(MappingHandle mapping, std::uint64_t offset,
                                           std::uint64_t length) {
  if (Inject(Call::kMapView)) return {};
  platform::View v = real_.MapView(mapping, offset, length);
  if (v) {
    std::lock_guard<std::mutex> hold(lock_);
    // Views are known by their base address. An empty view, from a failed mapping, is neither
    // counted nor logged.
    views_.insert(v.base);
    most_views_ = std::max(most_views_, views_.size());
    view_log_.push_back(
        {mappings_.count(mapping) ? mappings_[mapping] : "", offset, v.size, v.mapped});
  }
  return v;
}

bool FaultyFileServices::FlushView(const platform::View& view) {
  if (Inject(Call::kFlushView)) return false;
  return real_.FlushView(view);
}

void FaultyFileServices::UnmapView(const platform::View& view) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Erased before unmapping, since another thread's MapView may get this address as soon as it
    // is free.
    views_.erase(view.base);
  }
  real_.UnmapView(view);
}

CopyResult FaultyFileServices::CopyBetweenViews(void* dst, const void* src, std::size_t length) {
  if (Inject(Call::kCopy)) return CopyResult::kSourceFault;
  return real_.CopyBetweenViews(dst, src, length);
}

bool FaultyFileServices::DeleteFile(const std::filesystem::path& path) {
  if (Inject(Call::kDeleteFile)) return false;
  if (!real_.DeleteFile(path)) return false;
  Record(Call::kDeleteFile, path);
  // An empty `to` tells the model that the name is gone. It is noted only after the real delete
  // succeeded, so a failed one changes nothing in the model.
  NoteNamed({}, path);
  return true;
}

bool FaultyFileServices::Rename(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (Inject(Call::kRename)) return false;
  if (!real_.Rename(from, to)) return false;
  Record(Call::kRename, to);
  // Must follow the real rename: NoteNamed finds the file by looking up the new name on the disk.
  // The arguments go in the order to, from.
  NoteNamed(to, from);
  return true;
}

bool FaultyFileServices::ListFolder(const std::filesystem::path& folder,
                                    std::vector<std::filesystem::path>* names) {
  if (Inject(Call::kListFolder)) return false;
  return real_.ListFolder(folder, names);
}

FileHandle FaultyFileServices::LockSet(const std::filesystem::path& lock_path, bool wait) {
  if (Inject(Call::kLockSet)) return {};
  FileHandle h = real_.LockSet(lock_path, wait);
  if (h.valid()) {
    std::lock_guard<std::mutex> hold(lock_);
    // Kept out of files_, so a held lock does not raise most_files_at_once, yet AllReleased still
    // reports one left behind.
    locks_.insert(h);
  }
  return h;
}

void FaultyFileServices::UnlockSet(FileHandle lock, const std::filesystem::path& lock_path) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    locks_.erase(lock);
  }
  real_.UnlockSet(lock, lock_path);
}

// Answers for the calling thread's latest counted call. The release calls do not reset the flag,
// so an injected code outlasts the clean-up that follows a failure.
int FaultyFileServices::LastError() {
  return t_last_was_injected ? t_injected_error : real_.LastError();
}

// Takes lock_ itself. The peak is raised here, as only an open can make files_ grow.
void FaultyFileServices::Track(FileHandle h, const std::filesystem::path& path) {
  std::lock_guard<std::mutex> hold(lock_);
  files_[h] = path;
  most_files_ = std::max(most_files_, files_.size());
}

namespace {

// Reads through the standard library and not through this object, so it is neither counted nor
// failed, and may run with lock_ held. A file that cannot be read gives an empty result, the same
// as an empty file.
std::vector<char> BytesAt(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // On an error file_size returns the largest value of its type, which must not become the
  // buffer's size.
  std::vector<char> bytes(error ? 0 : static_cast<std::size_t>(size));
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Keeps only what was read, should the file be shorter than its size said or fail to open.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// A pair has the ordering that a map key needs. The device is part of it because file numbers are
// unique only within one device.
std::pair<std::uint64_t, std::uint64_t> Key(const platform::FileId& id) {
  return {id.device, id.file};
}

}  // namespace

// Clears the folder first, subfolders included, so that names the cut lost do not linger. It works
// on the disk directly and so still runs after a cut. `files` must hold plain names, as no folders
// are made.
void RewriteFolder(const std::filesystem::path& folder, const FolderBytes& files) {
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    std::filesystem::remove_all(entry.path());
  for (const auto& [name, bytes] : files) {
    std::ofstream out(folder / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
}

void FaultyFileServices::WatchPower(const std::filesystem::path& folder, PowerCut model) {
  std::lock_guard<std::mutex> hold(lock_);
  // Starts a fresh model, which also clears a cut and its cut_at: call CutPowerAt after this. The
  // count of calls is not reset, so k still counts from the object's first call.
  power_ = Power{};
  power_.folder = folder.lexically_normal();
  power_.model = model;
  power_.names = NamesNow();
  // The files already there count as synced with their present bytes; without this a cut would
  // leave them empty.
  for (const auto& [name, serial] : power_.names) power_.synced[serial] = BytesAt(folder / name);
}

void FaultyFileServices::CutPowerNow() {
  std::lock_guard<std::mutex> hold(lock_);
  // A second cut would work out the survivors again, so the first one stands.
  if (!power_.cut) Cut();
}

// True only for direct children of the folder. The match is by spelling and not by identity: the
// folder and the paths must be written the same way, both relative or both absolute, and the
// folder without a trailing separator.
bool FaultyFileServices::Watched(const std::filesystem::path& path) const {
  return !power_.folder.empty() && path.parent_path().lexically_normal() == power_.folder;
}

int FaultyFileServices::SerialOf(const platform::FileId& id) {
  auto [at, added] = power_.serials.emplace(Key(id), 0);
  // Serials start at 1, which leaves 0 in a NameChange to mean that no file goes with it.
  if (added) at->second = ++power_.next_serial;
  return at->second;
}

std::map<std::string, int> FaultyFileServices::NamesNow() {
  std::map<std::string, int> names;
  for (const auto& entry : std::filesystem::directory_iterator(power_.folder)) {
    platform::FileId id;
    // Asks real_ directly: going through this object would count the call and try to take lock_
    // again. An entry whose identity cannot be read is left out.
    if (real_.GetPathId(entry.path(), &id)) names[entry.path().filename().string()] = SerialOf(id);
  }
  return names;
}

void FaultyFileServices::NoteCreated(FileHandle file, const std::filesystem::path& path) {
  if (!Watched(path)) return;
  platform::FileId id;
  if (!real_.GetFileId(file, &id)) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (power_.cut) return;
  // A new file, whatever file had its identity before: nothing of it is durable.
  const int serial = ++power_.next_serial;
  // Replaces the old serial of a reused identity. If file 3 was deleted and its identity returns
  // as serial 4, nothing is synced under 4, so a cut cannot give the new file the old one's bytes.
  power_.serials[Key(id)] = serial;
  power_.pending.push_back({path.filename().string(), serial, {}});
}

void FaultyFileServices::NoteNamed(const std::filesystem::path& to,
                                   const std::filesystem::path& from) {
  // A rename is judged by its new name, a delete by the name removed.
  if (!Watched(to.empty() ? from : to)) return;
  std::lock_guard<std::mutex> hold(lock_);
  if (power_.cut) return;
  Power::NameChange change{to.filename().string(), 0, from.filename().string()};
  platform::FileId id;
  // The file keeps its serial across a rename, so bytes synced under the temporary name now belong
  // to the new one. A delete keeps serial 0. The deleted file's synced bytes stay, since the
  // folder's last synced names may still point to them.
  if (!to.empty() && real_.GetPathId(to, &id)) change.serial = SerialOf(id);
  power_.pending.push_back(std::move(change));
}

bool FaultyFileServices::NoteSynced(FileHandle file, const std::filesystem::path& path) {
  platform::FileId id;
  // Exactly one of the two arguments is given: a valid handle decides, and otherwise the path is
  // used.
  if (file.valid() ? !real_.GetFileId(file, &id) : !real_.GetPathId(path, &id)) return false;
  std::lock_guard<std::mutex> hold(lock_);
  const auto found = power_.serials.find(Key(id));
  // After a cut the durable bytes are fixed, so a sync already under way on another thread must
  // not add to them.
  if (power_.cut || found == power_.serials.end()) return true;  // a file outside the folder
  std::vector<char> bytes;
  if (file.valid()) {
    std::uint64_t size = 0;
    if (!real_.GetSize(file, &size)) return false;
    bytes.resize(static_cast<std::size_t>(size));
    // A file written around the cache takes no reads of any size: its
    // bytes are read through its name instead.
    if (size != 0 && !real_.ReadAt(file, 0, bytes.data(), bytes.size())) {
      const auto tracked = files_.find(file);
      if (tracked == files_.end()) return false;
      bytes = BytesAt(tracked->second);
      // BytesAt may come back short without saying so; a mismatch is reported as a failure and not
      // stored as durable data.
      if (bytes.size() != size) return false;
    }
  } else {
    bytes = BytesAt(path);
  }
  // Replaces the bytes of the last sync. What is written after this is lost in a cut until the
  // next one.
  power_.synced[found->second] = std::move(bytes);
  return true;
}

void FaultyFileServices::NoteFolderSynced(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> hold(lock_);
  if (power_.cut || folder.lexically_normal() != power_.folder) return;
  // The names on the disk now become the durable ones, so the changes still pending are part of
  // them and can go.
  power_.names = NamesNow();
  power_.pending.clear();
}

// Works out the survivors once, with lock_ held by the caller. Say `a` was synced as file 2, and
// `a.tmp`, file 4, was synced and renamed to `a` with no folder sync after it. kPosix keeps `a`
// with file 2's bytes; the other two models keep `a` with file 4's.
void FaultyFileServices::Cut() {
  power_.cut = true;
  auto names = power_.model == PowerCut::kNamesFirst ? NamesNow() : power_.names;
  if (power_.model == PowerCut::kPosixNewestName && !power_.pending.empty()) {
    // Only the last pending change is applied to the synced names. If a delete followed the
    // rename, the delete lasts and the rename does not, which shows up steps that need a folder
    // sync between them.
    const Power::NameChange& newest = power_.pending.back();
    if (!newest.from.empty()) names.erase(newest.from);
    if (!newest.to.empty()) names[newest.to] = newest.serial;
  }
  power_.survivors.clear();
  for (const auto& [name, serial] : names) {
    // A name can last without its data: a file never synced survives empty. One written again
    // after its sync comes back with the bytes of that sync.
    const auto found = power_.synced.find(serial);
    power_.survivors[name] = found == power_.synced.end() ? std::vector<char>{} : found->second;
  }
}

}  // namespace karve::testing
