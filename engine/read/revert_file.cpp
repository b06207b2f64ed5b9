#include "engine/read/revert_file.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/guarded_run.h"
#include "engine/index/set_names.h"
#include "engine/read/held_set_revert.h"
#include "engine/index/index_checksums.h"
#include "engine/io/copy_loop.h"
#include "engine/io/temporary_file.h"
#include "engine/index/index_file.h"
#include "engine/io/output_names.h"
#include "engine/io/part_check.h"
#include "engine/io/set_lock.h"
#include "engine/recovery/rebuild_as_copied.h"
#include "engine/recovery/rebuild_into_output.h"
#include "engine/recovery/repair_set.h"
#include "engine/status.h"
#include "engine/write/medium.h"
#include "engine/io/read_back.h"
#include "engine/io/unbuffered_writes.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

// One revert run: checks first, then writes the rebuilt file under a
// temporary name beside the output and gives it the output's name only once
// every byte is in and matches the index. Whatever fails, the file at the
// output path stays as it was.
class Reverter {
 public:
  Reverter(const SplitInfo& info, const IndexChecksums& sums, ProgressObserver* progress,
           FileServices& fs, const std::filesystem::path& output, const RevertOptions& options)
      : info_(info),
        sums_(sums),
        fs_(fs),
        output_(output.empty() ? info.strFilePath : output),
        temp_path_(TemporaryPathFor(output_)),
        options_(options),
        temp_(fs, temp_path_),
        run_(progress, info.ullTotalSize),
        readers_{Reader(fs, &team_), Reader(fs, &team_)} {}

  Status Run() {
    // The parts stay open from the check to their copy: opened once each.
    // A set that can rebuild lost parts has them all listed, up to a group
    // that lost more than can be rebuilt: a crafted index of millions of
    // missing parts costs no more than one group's worth of work.
    CheckStop stop = kStopAtFirst;
    if (CanRebuild(sums_))
      stop = {std::max<std::uint64_t>(sums_.recovery.group_capacity, 1), sums_.recovery.count};
    if (Status s = CheckParts(info_, sums_, false, &check_, nullptr, fs_, stop, true); !s.ok())
      return s;
    // Lost parts are rebuilt from the recovery files when the set has them.
    rebuild_ = !check_.ok() && CanRebuild(sums_);
    if (!check_.ok() && !rebuild_) {
      return ProblemFailure(check_.problems.front());
    }
    if (output_.empty()) {
      return Status::Named(StatusKind::kInvalidData, sums_.index_path,
                           "the index's name leaves no name for the rebuilt file");
    }
    if (Status s = RefuseInputAt(check_); !s.ok()) return s;
    if (Status s = CheckOutputName(); !s.ok()) return s;
    // The rebuilt file stands beside the old one until it takes its name.
    // Parts on the output's volume may share their blocks with it.
    std::optional<std::uint64_t> parts_device;
    if (!check_.ids.empty()) parts_device = check_.ids.front().device;
    if (Status s = CheckRoomFor(fs_, FolderOf(output_), info_.ullTotalSize, parts_device); !s.ok())
      return s;

    if (!CreateOutput(parts_device)) {
      const Status s = Status::Failure(fs_.LastError(), output_, "cannot create the output file");
      return s.IsBusy() ? s.Retold(output_, "another revert to this file is running") : s;
    }
    Status s = rebuild_ ? RebuildLost() : Rebuild(nullptr);
    if (s.IsChecksum() && !rebuild_ && CanRebuild(sums_)) {
      // A damaged part found on the way: the recovery files make up for it,
      // written through the cache as a rebuild is.
      StopReading();
      if (alignment_ != 0) {
        unbuffered_.reset();
        temp_.Discard();
        alignment_ = 0;
        if (!temp_.Create(permissions_))
          return Status::Failure(fs_.LastError(), output_, "cannot create the output file");
      }
      s = RebuildFromRecovery();
    }
    if (s.ok()) s = TakeName();
    if (!s.ok()) {
      StopReading();  // nothing may read the file once it is closed
      temp_.Discard();
    }
    return s;
  }

 public:
  const std::vector<std::int32_t>& rebuilt() const { return rebuilt_; }

 private:
  // The output's temporary, made for writes around the cache where the run
  // writes so (WritesAroundCache); an ordinary file otherwise, and for a
  // rebuild from recovery files. The parts' bytes fill whole buffers across
  // their bounds, so a block of any size keeps the writes aligned.
  bool CreateOutput(std::optional<std::uint64_t> parts_device) {
    alignment_ = 0;
    if (rebuild_ ||
        !WritesAroundCache(fs_, FolderOf(output_), options_.durable, options_.around_cache_from,
                           info_.ullTotalSize, parts_device))
      return temp_.Create(permissions_);
    if (!temp_.CreateUnbuffered(permissions_, &alignment_)) return false;
    if (alignment_ != 0)
      unbuffered_ = std::make_unique<UnbufferedWrites>(fs_, readers_[0].read_back);
    return true;
  }

  // Parts found lost before the copy are rebuilt from the bytes it copies.
  // A part found damaged on the way, or a loss that does not suit that,
  // takes the rebuild that reads the set again.
  Status RebuildLost() {
    if (Status s = RebuildAsCopied::Plan(info_, sums_, check_, fs_, &feed_); !s.ok()) return s;
    if (feed_) {
      rebuilt_.clear();
      const Status s = Rebuild(feed_.get());
      if (!found_damaged_) return s;
      StopReading();
    }
    return RebuildFromRecovery();
  }

  Status RebuildFromRecovery() {
    // The rebuild opens the parts of a group at a time itself.
    check_.files.clear();
    if (!fs_.SetLength(temp_.get(), info_.ullTotalSize))
      return Status::Failure(fs_.LastError(), output_, "cannot give the output file its size");
    rebuilt_.clear();
    return RebuildIntoOutput(info_, sums_, temp_.get(), output_, run_, fs_, &rebuilt_);
  }

  // Before a byte is copied: an output that is a folder, or a name that ends
  // in a separator, could never take the rebuilt file; nor can a temporary
  // name longer than the folder allows.
  Status CheckOutputName() {
    if (!output_.has_filename()) {
      return Status::Named(StatusKind::kIsFolder, output_, "the output names a folder, not a file");
    }
    if (Status s = RefuseFolderAt(fs_, output_, "the output is a folder; name a file in it");
        !s.ok())
      return s;
    return CheckNameLength(fs_, output_.parent_path(), temp_path_);
  }

  // The output may be no file the revert reads: not the index, not a part.
  // Nor may its temporary name, which is cleared when it is taken. Also
  // takes the index's permission bits for the rebuilt file.
  Status RefuseInputAt(const PartCheck& check) {
    platform::FileId index_id;
    bool index_known = false;
    if (!sums_.index_path.empty()) {
      ScopedFile index(fs_, fs_.OpenForRead(sums_.index_path));
      permissions_ = SetPermissions(fs_, index.get());
      index_known = index.valid() && fs_.GetFileId(index.get(), &index_id);
    }
    // The set's recovery files, which a rebuild reads and a repair needs.
    std::vector<platform::FileId> recovery_ids;
    for (unsigned j = 1; j <= sums_.recovery.count; ++j) {
      platform::FileId id;
      if (fs_.GetPathId(FindRecoveryPath(fs_, info_, sums_, j), &id)) recovery_ids.push_back(id);
    }
    for (const std::filesystem::path& name : {output_, temp_path_}) {
      if (Status s = RefuseInput(
              fs_, name,
              {{{&index_id, index_known ? 1u : 0u}, "this name is the index file itself"},
               {check.ids, "this name is one of the part files"},
               {recovery_ids, "this name is one of the recovery files"}});
          !s.ok())
        return s;
    }
    if (IsSetNameInAnotherCase(output_, info_.strFilePath, info_.ullBlockCount,
                               sums_.recovery.count))
      return Status::Named(StatusKind::kSameFile, output_, kSetNameInAnotherCaseText);
    return Status::Ok();
  }

  // Where the copy of the parts stands, from one part to the next.
  struct CopyState {
    std::uint64_t offset = 0;  // of the next part in the file
    // A part that can never share blocks with the output tells the rest not
    // to ask; wrong only for a set spread over file systems, and then only
    // slower.
    bool may_share = true;
    bool last_shared = false;  // the part before shared the output's blocks
  };

  // With `feed`, the parts it calls lost are not copied but rebuilt from
  // the bytes of the others as they are read back. Each part takes one of
  // three ways: its group copied stripe by stripe with its lost parts
  // (CopyStripedGroup), passed over as lost (SkipLost), or copied
  // (CopyPart).
  Status Rebuild(RebuildAsCopied* feed) {
    // A file written around the cache takes its length from its writes.
    if (alignment_ == 0 && !fs_.SetLength(temp_.get(), info_.ullTotalSize))
      return Status::Failure(fs_.LastError(), output_, "cannot give the output file its size");
    // Set before the reading thread first runs: the first reader's hash.
    if (feed != nullptr) feed->HandOnTo(sums_.present ? &readers_[0].hash : nullptr);
    const std::uint64_t parts = PartsWithData(info_);
    CopyState at;
    for (std::uint64_t n = 1; n <= parts; ++n) {
      // A part that failed on either reading thread stops the copying too.
      if (const auto f = FirstReadBackFailure(); f.code != 0) return ReadBackFailure(f);
      if (feed != nullptr && feed->CopiesGroup(n - 1)) {
        if (Status s = CopyStripedGroup(*feed, &n, &at); !s.ok()) return s;
        continue;
      }
      if (feed != nullptr) {
        if (Status s = feed->BeforePart(n - 1); !s.ok()) return s;
        if (feed->Lost(n - 1)) {
          at.offset += PartSizeAt(info_, at.offset);
          if (Status s = EndGroup(feed, n - 1); !s.ok()) return s;
          continue;
        }
      }
      if (Status s = CopyPart(n, feed, &at); !s.ok()) return s;
      if (Status s = EndGroup(feed, n - 1); !s.ok()) return s;
    }
    return FinishCopies();
  }

  // The group that starts at part `*n`, copied and rebuilt stripe by stripe;
  // *n then is its last part.
  Status CopyStripedGroup(RebuildAsCopied& feed, std::uint64_t* n, CopyState* at) {
    std::uint64_t group_parts = 0;
    if (Status s = feed.CopyGroup(*n - 1, temp_.get(), output_, run_, &rebuilt_, &group_parts,
                                  &found_damaged_);
        !s.ok())
      return s;
    *n += group_parts - 1;
    at->offset = std::min(*n * info_.ullBlockSize, info_.ullTotalSize);
    return Status::Ok();
  }

  // Once a group's parts are all read back, its lost ones are rebuilt.
  Status EndGroup(RebuildAsCopied* feed, std::uint64_t part) {
    if (feed == nullptr || !feed->EndsGroup(part)) return Status::Ok();
    if (const auto f = readers_[0].read_back.WaitAll(); f.code != 0) return ReadBackFailure(f);
    return feed->FinishGroup(part, temp_.get(), output_, run_, &rebuilt_);
  }

  // Part `n` copied into its place in the output, its bytes handed to
  // `feed` when there is one, and checked against its hash.
  Status CopyPart(std::uint64_t n, RebuildAsCopied* feed, CopyState* at) {
    const std::uint64_t part_size = PartSizeAt(info_, at->offset);
    const auto part_path = FindPartPath(fs_, info_, sums_, static_cast<std::int32_t>(n));
    // A part the check kept open stays open until the run ends, so the
    // reading thread may read it after its copy; one opened here is waited
    // for before it is closed.
    const bool kept = n <= check_.files.size() && check_.files[n - 1].valid();
    ScopedFile opened(fs_);
    if (!kept) opened = ScopedFile(fs_, fs_.OpenForRead(part_path));
    const platform::FileHandle part = kept ? check_.files[n - 1].get() : opened.get();
    if (!kept && !opened.valid())
      return Status::Failure(fs_.LastError(), part_path, "cannot open the part file");
    // Where the copies only share blocks, this thread has little to do:
    // the parts, each with a hash of its own, go to both reading threads
    // in turn. Otherwise one reads while this one copies.
    // A rebuild takes the bytes in order, on one thread.
    const bool sharing = at->last_shared && kept && alignment_ == 0 && feed == nullptr;
    const std::size_t r = sharing ? static_cast<std::size_t>(n % 2) : 0;
    Reader& reader = readers_[r];
    // A part on the volume of the one before, which shared its blocks,
    // shares them too, all but surely: the reading thread proves it, so
    // this one need not ask first. Each question is a system call or
    // four, and a set of small parts makes many.
    const bool assume_shared = sharing && check_.ids.size() == PartsWithData(info_) && n >= 2 &&
                               check_.ids[n - 1].device == check_.ids[n - 2].device;
    if (!assume_shared) fs_.AdviseSequential(part);
    // Each part's bytes as the output holds them, checked against the part's
    // hash, prove every byte of the output; the whole file's hash would only
    // read it all a second time.
    ByteSink* sink = sums_.present ? &reader.hash : nullptr;
    if (feed != nullptr) sink = feed;
    {
      WindowCopy copy(fs_, part, temp_.get(), &reader.read_back, n, kept);
      if (!at->may_share) copy.AssumeNoSharing();
      if (assume_shared) copy.AssumeSharing();
      if (alignment_ != 0) copy.WriteUnbuffered(unbuffered_.get(), alignment_, info_.ullTotalSize);
      const CopySides sides{
          part_path, FailureSite::kPlain, "the part file could not be read (was it cut short?)",
          output_,   FailureSite::kPlain, "the output file could not be written"};
      if (Status s = CopyWindows(copy, 0, at->offset, part_size, sink, run_, sides); !s.ok()) {
        // A read-back or check that failed stops the next copy: it is the cause.
        if (const auto f = FirstReadBackFailure(); f.code != 0) return ReadBackFailure(f);
        // A part that cannot be read is lost too: the rebuild that reads
        // the set again makes up for it.
        if (feed != nullptr && s.path() == part_path) found_damaged_ = true;
        return s;
      }
      at->may_share = copy.MayShare();
      at->last_shared = copy.shared_windows() > 0;
    }
    at->offset += part_size;
    if (!sums_.present) return Status::Ok();
    return CheckPartHash(n, r, part_path);
  }

  // Part `n`'s hash as reading thread `r` took it, against the index's.
  Status CheckPartHash(std::uint64_t n, std::size_t r, const std::filesystem::path& part_path) {
    Hash128 want;
    if (Status s = sums_.parts.Get(n - 1, &want); !s.ok()) return s;
    Hasher& hash = readers_[r].hash;
    auto compare = [&hash, want] {
      const bool same = hash.Digest() == want;
      hash.Reset();
      return same ? 0 : platform::ErrorChecksum();
    };
    if (alignment_ != 0) {
      // Hashed on this thread from the buffers written: a mismatch stops
      // the run before another part is read, and the part's bytes still
      // in the buffer are never written.
      if (const int code = compare(); code != 0) {
        found_damaged_ = true;
        return Status::Failure(code, part_path, "checksum mismatch");
      }
    } else {
      // On the reading thread, once the part's last window is read back.
      readers_[r].read_back.Step(compare, n);
    }
    return Status::Ok();
  }

  // Every part copied: the writes around the cache done, the reading
  // threads' checks in.
  Status FinishCopies() {
    // Every byte was queued once the file's last one was copied.
    if (unbuffered_ && unbuffered_->pending())
      return Status::Failure(platform::ErrorIo(), output_, "the output file was not written whole");
    for (Reader& reader : readers_) reader.read_back.WaitAll();
    if (const auto f = FirstReadBackFailure(); f.code != 0) return ReadBackFailure(f);
    return Status::Ok();
  }

  // The failure of the earliest part among the reading threads' first ones.
  ReadBack::Failure FirstReadBackFailure() {
    ReadBack::Failure first;
    for (Reader& reader : readers_) {
      const auto f = reader.read_back.failure();
      if (f.code != 0 && (first.code == 0 || f.tag < first.tag)) first = f;
    }
    return first;
  }

  void StopReading() {
    for (Reader& reader : readers_) reader.read_back.Stop();
  }

  Status ReadBackFailure(const ReadBack::Failure& f) {
    const auto part_path = FindPartPath(fs_, info_, sums_, static_cast<std::int32_t>(f.tag));
    if (f.in_step) {
      found_damaged_ = true;
      return Status::Failure(f.code, part_path, "checksum mismatch");
    }
    if (f.in_write) return Status::Failure(f.code, output_, "the output file could not be written");
    return Status::Failure(f.code, output_, "the output file could not be read back");
  }

  Status TakeName() {
    // The bytes on the disk before the name says they are there.
    if (options_.durable && !fs_.SyncData(temp_.get()))
      return Status::Failure(fs_.LastError(), output_, "cannot write the output file to the disk");
    if (!temp_.Rename(output_))
      return Status::Failure(fs_.LastError(), output_, "cannot give the rebuilt file its name");
    if (options_.durable && !fs_.SyncFolder(NamedFolderOf(output_)))
      return Status::Failure(fs_.LastError(), NamedFolderOf(output_),
                             "cannot write the folder to the disk");
    return Status::Ok();
  }

  const SplitInfo& info_;
  const IndexChecksums& sums_;
  FileServices& fs_;
  const std::filesystem::path output_;
  const std::filesystem::path temp_path_;
  const RevertOptions options_;
  // Declared before the reading threads, which read it: it goes after they
  // stop, and with it the file, unless it took the output's name.
  TemporaryFile temp_;
  std::uint32_t permissions_ = platform::kDefaultPermissions;
  ProgressCount run_;
  PartCheck check_;  // declared first: its parts close after the reading stops
  // A failure on either reading thread stops both, and the copy that
  // queues on either.
  ReadBack::Team team_;
  // A reading thread with the hash of the part it reads, fed on that thread.
  struct Reader {
    Reader(FileServices& fs, ReadBack::Team* team) : read_back(fs, team) {}
    Hasher hash;
    ReadBack read_back;
  };
  // A rebuild as the parts are copied, fed on the first reading thread
  // (declared before the threads, so destroyed after).
  std::unique_ptr<RebuildAsCopied> feed_;
  // Writes around the cache run on the first reading thread, which stops
  // before they go (declared before the threads, so destroyed after).
  std::unique_ptr<UnbufferedWrites> unbuffered_;
  std::size_t alignment_ = 0;  // of the output's writes around the cache; 0: none
  Reader readers_[2];
  bool rebuild_ = false;
  bool found_damaged_ = false;         // a part that was there did not match its hash
  std::vector<std::int32_t> rebuilt_;  // parts rebuilt from the recovery files
};

}  // namespace

Status RevertFile(const SplitInfo& info, const IndexChecksums& sums, ProgressObserver* progress,
                  platform::FileServices& fs, const std::filesystem::path& output,
                  const RevertOptions& options, RevertResult* result) {
  return RevertOnHeldSet(fs, info, sums, progress, options.wait_for_set,
                         output.empty() ? info.strFilePath : output, result,
                         [&](const SplitInfo& plan, const IndexChecksums& plan_sums) {
                           return Reverter(plan, plan_sums, progress, fs, output, options);
                         });
}

}  // namespace karve
