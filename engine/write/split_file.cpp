#include "engine/write/split_file.h"

#include "engine/guarded_run.h"
#include "engine/index/set_names.h"
#include "engine/io/copy_loop.h"
#include "engine/io/output_names.h"
#include "engine/io/set_lock.h"
#include "engine/status.h"
#include "engine/write/medium.h"
#include "engine/io/finish_commit.h"
#include "engine/write/split_run.h"
#include "engine/io/window_copy.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

// One split of a file. The parts are written as a new set beside the old
// one (see SplitRun) and hashed as they lie on the disk: the index then
// vouches for the very bytes of its parts, whatever the source did
// meanwhile. What is its own is how a part's bytes arrive: copied from the
// source's range, in windows.
class Splitter final : public PartFeed {
 public:
  Splitter(const SplitInfo& info, ProgressObserver* progress, FileServices& fs,
           const std::filesystem::path& output_base, const SplitOptions& options)
      : info_(info),
        fs_(fs),
        base_(output_base.empty() ? info.strFilePath : output_base),
        options_(options),
        source_(fs),
        progress_(progress),
        run_(progress, info.ullTotalSize) {}

  Status Run() {
    // A plan that breaks the block-count rule would name or size parts wrongly,
    // and blocks below the smallest would make an index no reader takes.
    if (!DescribesRebuild(info_) || info_.ullBlockSize < MIN_BLOCK_SIZE ||
        info_.ullBlockCount != BlockCountFor(info_.ullTotalSize, info_.ullBlockSize)) {
      return Status::Named(StatusKind::kInvalidData, info_.strFilePath,
                           "the plan does not match its block-count rule");
    }
    // A count of recovery files no split can have, before a file is touched.
    if (options_.recovery > kMaxRecoveryCount) {
      return Status::Named(StatusKind::kInvalidData, info_.strFilePath, kTooManyRecoveryFilesText);
    }
    if (IsSetNameInAnotherCase(info_.strFilePath, base_, info_.ullBlockCount, options_.recovery))
      return Status::Named(StatusKind::kSameFile, info_.strFilePath, kSetNameInAnotherCaseText);
    // The set is this run's alone before the source is measured: a revert
    // that was writing the source has finished with it by then.
    SetLock lock(fs_, base_);
    if (Status s = lock.Take(progress_, options_.wait_for_set); !s.ok()) return s;
    waited_ = lock.waited();
    // A commit that a kill stopped is finished before this run looks at the
    // folder: its temporary files are the set's, not leftovers.
    if (Status s = FinishCommit(fs_, IndexPathFor(base_)); !s.ok()) return s;
    if (Status s = OpenSource(); !s.ok()) return s;
    const unsigned recovery = PartsWithData(info_) == 0 ? 0 : options_.recovery;
    const std::filesystem::path folder = FolderOf(base_);
    if (Status s = CheckSetFits(fs_, folder, info_, recovery, true, source_id_.device); !s.ok())
      return s;
    // Declared after the source, which the reading thread may read: the run
    // goes first.
    SplitRun run(fs_, base_, permissions_, options_.durable);
    SplitRun::Start start;
    start.most_parts = info_.ullBlockCount;
    start.source = source_id_;
    start.recovery = recovery;
    start.plan = &info_;
    start.set_held = lock.held();
    start.read_back_medium = read_back_ = WantsMediumCheck(fs_, folder, options_.check_medium);
    start.unbuffered = WritesAroundCache(fs_, folder, options_.durable, options_.around_cache_from,
                                         info_.ullTotalSize, source_id_.device);
    start.progress = progress_;
    SplitInfo written;
    return run.Run(start, *this, &written);
  }

  // The set was read back from the medium.
  bool read_back() const { return read_back_; }

  Status WriteParts(SplitRun& run, SplitInfo* plan) override {
    std::uint64_t offset = 0;
    run.parts().Reserve(PartsWithData(info_));
    for (std::uint64_t n = 1; n <= info_.ullBlockCount; ++n) {
      const std::uint64_t part_size = PartSizeAt(info_, offset);
      if (Status s = WritePart(run, n, offset, part_size); !s.ok()) return s;
      offset += part_size;
    }
    *plan = info_;
    return Status::Ok();
  }

  // Parts hashed as they lie on the disk match the index whatever the source
  // did; a source that changed meanwhile gives a set of no one version of
  // it, so the split fails and the old set stays.
  Status BeforeCommit() override {
    platform::FileStamp now;
    if (!fs_.GetStamp(source_.get(), &now))
      return Status::Failure(fs_.LastError(), info_.strFilePath, "cannot open the source");
    if (!(now == stamp_)) {
      return Status::Named(StatusKind::kChanged, info_.strFilePath,
                           "the file changed while it was being split");
    }
    return Status::Ok();
  }

 private:
  // The message a failure of part 1's source shows, as a failed first view would.
  FailureSite FirstSourceSite() const {
    return PartSizeAt(info_, 0) > MAP_WINDOW_SIZE ? FailureSite::kSourceView : FailureSite::kPlain;
  }

  Status OpenSource() {
    platform::SourceKind kind;
    source_ = ScopedFile(fs_, fs_.OpenSource(info_.strFilePath, false, &kind));
    std::uint64_t size = 0;
    if (!source_.valid() || !fs_.GetSize(source_.get(), &size) ||
        !fs_.GetFileId(source_.get(), &source_id_) || !fs_.GetStamp(source_.get(), &stamp_)) {
      return Status::Failure(fs_.LastError(), info_.strFilePath, "cannot open the source",
                             FirstSourceSite());
    }
    // Measured before this run waited for another: it may be another file now.
    if (waited_ && size != info_.ullTotalSize) {
      return Status::Named(StatusKind::kChanged, info_.strFilePath,
                           "the file changed while the split waited for another run");
    }
    if (size < info_.ullTotalSize) {
      return Status::Named(StatusKind::kShortFile, info_.strFilePath,
                           "the source is shorter than when it was measured", FirstSourceSite());
    }
    if (!fs_.GetPermissions(source_.get(), &permissions_))
      permissions_ = platform::kDefaultPermissions;
    fs_.AdviseSequential(source_.get());
    return Status::Ok();
  }

  Status WritePart(SplitRun& run, std::uint64_t n, std::uint64_t offset, std::uint64_t part_size) {
    const auto part_path = PartPathFor(base_, static_cast<std::int32_t>(n));
    const bool windowed = part_size > MAP_WINDOW_SIZE;
    platform::FileHandle part;
    std::size_t alignment = 0;
    if (Status s = run.AddPart(part_size, &part, &alignment); !s.ok()) return s;
    {
      // The source stays open until the read-back has stopped.
      WindowCopy copy(fs_, source_.get(), part, &run.read_back(), n, true);
      if (alignment != 0) copy.WriteUnbuffered(run.unbuffered_writes(), alignment, part_size);
      // Parts are all in one folder: one that can never share blocks with
      // the source tells the rest not to ask.
      if (!may_share_) copy.AssumeNoSharing();
      const CopySides sides{info_.strFilePath,
                            windowed ? FailureSite::kSourceView : FailureSite::kPlain,
                            "the source could not be read (was it cut short?)",
                            part_path,
                            windowed ? FailureSite::kPartView : FailureSite::kPlain,
                            "the part file could not be written"};
      if (Status s = CopyWindows(copy, offset, 0, part_size, run.parts().sink(), run_, sides);
          !s.ok()) {
        // A read-back that failed stops the next copy: it is the cause.
        if (Status f = run.parts().Failure(); !f.ok()) return f;
        return s;
      }
      may_share_ = copy.MayShare();
    }
    // Every byte was queued once the part's last one was copied.
    if (alignment != 0 && run.unbuffered_writes()->pending())
      return Status::Failure(platform::ErrorIo(), part_path, "the part file was not written whole");
    return run.parts().FinishPart(n);
  }

  const SplitInfo& info_;
  FileServices& fs_;
  const std::filesystem::path base_;
  const SplitOptions options_;
  ScopedFile source_;
  ProgressObserver* progress_;
  bool waited_ = false;  // for the set, after the front end measured the source
  bool read_back_ = false;
  platform::FileId source_id_;
  platform::FileStamp stamp_;
  std::uint32_t permissions_ = platform::kDefaultPermissions;
  bool may_share_ = true;  // until a part is found never to share the source's blocks
  ProgressCount run_;
};

}  // namespace

Status SplitFile(const SplitInfo& info, ProgressObserver* progress, platform::FileServices& fs,
                 const std::filesystem::path& output_base, const SplitOptions& options,
                 SplitResult* result) {
  // A limit on memory, or a thread that cannot start, is a failure like any
  // other: the run's objects remove every file of it as they go.
  bool read_back = false;
  const Status status = GuardedRun(info.strFilePath, "the split", [&] {
    Splitter splitter(info, progress, fs, output_base, options);
    const Status s = splitter.Run();
    read_back = splitter.read_back();
    return s;
  });
  if (status.ok() && result != nullptr) *result = SplitResult{info, read_back};
  return status;
}

}  // namespace karve
