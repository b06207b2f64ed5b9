#include "engine/read/stream_revert.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "engine/guarded_run.h"
#include "engine/read/held_set_revert.h"
#include "engine/index/index_checksums.h"
#include "engine/io/copy_loop.h"
#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/io/read_range.h"
#include "engine/io/set_lock.h"
#include "engine/read/revert_file.h"
#include "engine/recovery/rebuilt_parts.h"
#include "engine/recovery/repair_set.h"
#include "engine/status.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

// One part, read and checked, ready to be written.
struct CheckedPart {
  Status status;                // not ok: the part must not be written
  ScopedFile file;              // the part opened, unless rebuilt
  platform::FileHandle handle;  // what to read: `file`, or the rebuilt part's own
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool buffered = false;  // its bytes are in the buffer it was read into
  bool verify = false;    // the index has its hash
  Hash128 want;
};

class StreamReverter {
 public:
  const std::vector<std::int32_t>& rebuilt() const { return rebuilt_numbers_; }

  StreamReverter(const SplitInfo& info, const IndexChecksums& sums, ProgressObserver* progress,
                 FileServices& fs)
      : info_(info), sums_(sums), fs_(fs), out_(fs), run_(progress, info.ullTotalSize) {}

  Status Run() {
    PartCheck check;
    if (Status s = CheckParts(info_, sums_, false, &check, nullptr, fs_, kStopAtFirst); !s.ok())
      return s;
    if (!check.ok() && !CanRebuild(sums_)) return ProblemFailure(check.problems.front());
    if (!check.ok()) {
      // Lost parts are rebuilt from the recovery files before a byte goes
      // out, each into a file of its own: a stream cannot be written into.
      // Every part is compared first, so that all the lost ones are known.
      if (Status s = CheckParts(info_, sums_, true, &check, nullptr, fs_); !s.ok()) return s;
      if (Status s = RebuildLostParts(info_, sums_, check, RebuildFolder(), fs_, &rebuilt_);
          !s.ok())
        return s;
      for (const auto& entry : rebuilt_.files) rebuilt_numbers_.push_back(entry.first);
    }
    // Buffers first: a run that cannot have them writes nothing.
    const auto window = static_cast<std::size_t>(std::min(info_.ullBlockSize, MAP_WINDOW_SIZE));
    const std::uint64_t parts = PartsWithData(info_);
    for (auto& b : buffers_) b.reset(new std::byte[parts > 0 ? window : 1]);
    chunk_.reset(new std::byte[kReadChunk]);
    out_ = ScopedFile(fs_, fs_.OpenStandardOutput());
    if (!out_.valid())
      return Status::Failure(fs_.LastError(), kStandardOutputName, "cannot open standard output");
    if (Status s = RefuseSetFileAsOutput(check); !s.ok()) return s;

    if (parts == 0) return Status::Ok();
    // Part n + 1 is read and checked while part n is written.
    std::future<CheckedPart> next =
        std::async(std::launch::async, [this] { return Check(1, 0, buffers_[0].get()); });
    std::uint64_t offset = 0;
    for (std::uint64_t n = 1; n <= parts; ++n) {
      CheckedPart part = next.get();
      const std::uint64_t next_offset = offset + part.size;
      if (n < parts && part.status.ok()) {
        std::byte* buffer = buffers_[n % 2].get();
        next = std::async(std::launch::async, [this, n, next_offset, buffer] {
          return Check(n + 1, next_offset, buffer);
        });
      }
      Status s = part.status.ok() ? Write(part, buffers_[(n - 1) % 2].get()) : part.status;
      if (!s.ok()) {
        if (next.valid()) next.wait();  // the reader thread touches this run's members
        return s;
      }
      offset = next_offset;
    }
    return Status::Ok();
  }

 private:
  // Where rebuilt parts wait for their turn: the system's folder for
  // temporary files, else the set's own.
  std::filesystem::path RebuildFolder() const {
    for (const char* name : {"TMPDIR", "TEMP", "TMP"})
      if (const char* folder = std::getenv(name); folder != nullptr && *folder != '\0')
        return folder;
    return info_.strFilePath.parent_path();
  }

  // Standard output opened on a file of the set (`1<>F.PART_2`) would
  // write over what the run reads: refused before a byte goes out. A
  // stream, which has no identity, is none of them.
  Status RefuseSetFileAsOutput(const PartCheck& check) {
    platform::FileId out;
    if (!fs_.GetFileId(out_.get(), &out)) return Status::Ok();
    std::vector<platform::FileId> set(check.ids.begin(), check.ids.end());
    platform::FileId id;
    if (fs_.GetPathId(sums_.index_path, &id)) set.push_back(id);
    for (unsigned j = 1; j <= sums_.recovery.count; ++j)
      if (fs_.GetPathId(FindRecoveryPath(fs_, info_, sums_, j), &id)) set.push_back(id);
    if (std::find(set.begin(), set.end(), out) != set.end())
      return Status::Named(StatusKind::kSameFile, kStandardOutputName,
                           "standard output is one of the set's own files");
    return Status::Ok();
  }

  // Runs on the checking thread: reads part `n` and compares it with its
  // hash. Touches only its own part, `buffer` and the hash chunk.
  CheckedPart Check(std::uint64_t n, std::uint64_t offset, std::byte* buffer) {
    CheckedPart part{Status::Ok(), ScopedFile(fs_), {}, {}, PartSizeAt(info_, offset),
                     false,        false,           {}};
    part.path = FindPartPath(fs_, info_, sums_, static_cast<std::int32_t>(n));
    // A rebuilt part has no name to open (see RebuildLostParts): its own
    // handle is read, by position, and stays the rebuild's to close.
    if (const auto rebuilt = rebuilt_.files.find(static_cast<std::int32_t>(n));
        rebuilt != rebuilt_.files.end()) {
      part.handle = rebuilt->second->get();
    } else {
      part.file = ScopedFile(fs_, fs_.OpenForRead(part.path));
      part.handle = part.file.get();
    }
    if (!part.handle.valid()) {
      part.status = Status::Failure(fs_.LastError(), part.path, "cannot open the part file");
      return part;
    }
    const bool verify = sums_.present;
    part.verify = verify;
    Hash128& want = part.want;
    if (verify) {
      if (Status s = sums_.parts.Get(n - 1, &want); !s.ok()) {
        part.status = s;
        return part;
      }
    }
    const char* unreadable = "the part file could not be read (was it cut short?)";
    Hash128 have;
    if (part.size <= MAP_WINDOW_SIZE) {
      // Written later from these very bytes.
      if (!fs_.ReadAt(part.handle, 0, buffer, static_cast<std::size_t>(part.size))) {
        part.status = Status::Failure(fs_.LastError(), part.path, unreadable);
        return part;
      }
      part.buffered = true;
      if (verify) have = HashBytes(buffer, static_cast<std::size_t>(part.size));
    } else {
      // Too large to hold: hashed now, so that a damaged part sends
      // nothing, and hashed again as it is sent (see Write).
      if (verify) {
        Hasher hasher;
        part.status = ReadRange(fs_, part.handle, 0, part.size, &hasher, {chunk_.get(), kReadChunk},
                                part.path, unreadable);
        if (!part.status.ok()) return part;
        have = hasher.Digest();
      }
    }
    if (verify && !(have == want))
      part.status = Status::Named(StatusKind::kChecksum, part.path, "checksum mismatch");
    return part;
  }

  Status WriteFailure(const char* what) {
    const Status s = Status::Failure(fs_.LastError(), kStandardOutputName, what);
    return s.IsBrokenPipe() ? s.Retold(kStandardOutputName, "the reader has gone") : s;
  }

  Status Write(CheckedPart& part, std::byte* buffer) {
    if (part.buffered) {
      // In windows, so that a stop is seen between them.
      for (std::uint64_t at = 0; at < part.size;) {
        const std::uint64_t window = std::min(part.size - at, MAP_WINDOW_SIZE);
        if (!fs_.Write(out_.get(), buffer + at, static_cast<std::size_t>(window)))
          return WriteFailure("cannot write to standard output");
        at += window;
        if (!run_.Advance(window)) return CancelledStatus(kStandardOutputName);
      }
      return Status::Ok();
    }
    // Every byte sent must be a byte hashed: the part is read again in
    // windows, each hashed as it goes out, and a part that changed since
    // its check ends the run naming it. The reader has then got bytes
    // already, so the run fails rather than stopping quietly.
    Hasher sent;
    std::byte* window_buffer = buffer;
    for (std::uint64_t at = 0; at < part.size;) {
      const auto window = static_cast<std::size_t>(std::min(part.size - at, MAP_WINDOW_SIZE));
      if (!fs_.ReadAt(part.handle, at, window_buffer, window))
        return Status::Failure(fs_.LastError(), part.path,
                               "the part file could not be read (was it cut short?)");
      if (part.verify) sent.Update(window_buffer, window);
      if (!fs_.Write(out_.get(), window_buffer, window))
        return WriteFailure("cannot write to standard output");
      at += window;
      if (!run_.Advance(window)) return CancelledStatus(kStandardOutputName);
    }
    if (part.verify && !(sent.Digest() == part.want)) {
      return Status::Named(StatusKind::kChanged, part.path,
                           "the part file changed after it was checked: what went to standard "
                           "output does not match the index");
    }
    return Status::Ok();
  }

  const SplitInfo& info_;
  const IndexChecksums& sums_;
  FileServices& fs_;
  ScopedFile out_;
  ProgressCount run_;
  std::unique_ptr<std::byte[]> buffers_[2];
  std::unique_ptr<std::byte[]> chunk_;  // the checking thread's alone
  RebuiltParts rebuilt_;                // removed when the run ends
  std::vector<std::int32_t> rebuilt_numbers_;
};

}  // namespace

Status RevertToStream(const SplitInfo& info, const IndexChecksums& sums, ProgressObserver* progress,
                      platform::FileServices& fs, const RevertOptions& options,
                      RevertResult* result) {
  // A thread that cannot start leaves no thread to check the next part on.
  return RevertOnHeldSet(fs, info, sums, progress, options.wait_for_set, kStandardOutputName,
                         result, [&](const SplitInfo& plan, const IndexChecksums& plan_sums) {
                           return StreamReverter(plan, plan_sums, progress, fs);
                         });
}

}  // namespace karve
