#include "engine/write/stream_split.h"

#include <algorithm>
#include <string>

#include "engine/guarded_run.h"
#include "engine/io/copy_loop.h"
#include "engine/io/set_lock.h"
#include "engine/index/index_file.h"
#include "engine/status.h"
#include "engine/write/split_file.h"
#include "engine/write/medium.h"
#include "engine/index/set_names.h"
#include "engine/io/finish_commit.h"
#include "engine/write/split_run.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

// One split of a stream: the parts are written as a split of a file writes
// them (see SplitRun); what is its own is that each part's bytes come down
// the stream, and that their number and the total wait for its end.
class StreamSplitter final : public PartFeed {
 public:
  StreamSplitter(const StreamSource& source, std::uint64_t block_size,
                 const std::filesystem::path& output_base, ProgressObserver* progress,
                 FileServices& fs, const StreamSplitOptions& options)
      : source_(source),
        block_(block_size),
        base_(output_base),
        fs_(fs),
        options_(options),
        input_(fs),
        progress_(progress),
        run_(progress, 0) {}

  Status Run(SplitInfo* written) {
    if (block_ < MIN_BLOCK_SIZE) {
      return Status::Named(StatusKind::kInvalidData, source_.Name(),
                           "the block size is below the smallest, 1M");
    }
    // Before a byte is read: what was read could not be put back. The
    // stream's size is unknown, so only a block the volume cannot hold is
    // refused here; a disk that fills fails the run cleanly.
    const std::filesystem::path folder = FolderOf(base_);
    SplitInfo plan;
    plan.ullTotalSize = plan.ullBlockSize = block_;
    plan.ullBlockCount = 1;
    if (Status s = CheckSetFits(fs_, folder, plan, 0, false, std::nullopt); !s.ok()) return s;
    SetLock lock(fs_, base_);
    if (Status s = lock.Take(progress_, options_.wait_for_set); !s.ok()) return s;
    // As a split: a commit that a kill stopped is the set's, finished first.
    if (Status s = FinishCommit(fs_, IndexPathFor(base_)); !s.ok()) return s;
    if (Status s = OpenSource(); !s.ok()) return s;
    SplitRun run(fs_, base_, platform::kDefaultPermissions, options_.durable);
    SplitRun::Start start;
    start.source = source_id_;
    start.set_held = lock.held();
    start.read_back_medium = read_back_ = WantsMediumCheck(fs_, folder, options_.check_medium);
    start.progress = progress_;
    Status s = run.Run(start, *this, written);
    // What was read is gone from the stream: the user must know how much.
    if (!s.ok() && consumed_ > 0 && !s.IsCancelled()) {
      s = s.Noted(std::to_string(consumed_) +
                  " bytes of the input were consumed and cannot be read again");
    }
    return s;
  }

  Status WriteParts(SplitRun& run, SplitInfo* plan) override {
    std::uint64_t total = 0;
    std::uint64_t count = 0;
    for (std::uint64_t n = 1;; ++n) {
      if (n > kMaxPartCount) {
        return Status::Named(StatusKind::kInvalidData, source_.Name(),
                             "the input needs more parts than can be named at this block size");
      }
      const auto part_path = PartPathFor(base_, static_cast<std::int32_t>(n));
      if (Status s = run.writer().RefuseFolder(part_path); !s.ok()) return s;
      platform::FileHandle part;
      if (Status s = run.writer().AddPart(0, &part); !s.ok()) return s;
      std::uint64_t got = 0;
      bool ended = false;
      if (Status s = ReadPart(run, n, part, part_path, &got, &ended); !s.ok()) return s;
      if (got == 0) {
        // The stream ended on a part's boundary (or at once): no part of 0 bytes.
        run.writer().DropLastPart();
        break;
      }
      total += got;
      count = n;
      if (Status s = run.parts().FinishPart(n); !s.ok()) return s;
      if (ended) break;
    }
    plan->ullTotalSize = total;
    plan->ullBlockSize = block_;
    plan->ullBlockCount = count;
    plan->strFilePath = base_;
    return Status::Ok();
  }

 private:
  Status OpenSource() {
    platform::SourceKind kind = platform::SourceKind::kStream;
    input_ = ScopedFile(fs_, source_.standard_input ? fs_.OpenStandardInput()
                                                    : fs_.OpenSource(source_.path, true, &kind));
    if (!input_.valid())
      return Status::Failure(fs_.LastError(), source_.Name(), "cannot open the source");
    // Only to keep a part's name off the source; a pipe has no name anyway.
    if (!fs_.GetFileId(input_.get(), &source_id_)) source_id_ = {};
    return Status::Ok();
  }

  // Fills part `n` with up to a block of the stream, a window at a time,
  // each window queued for reading back once it is in.
  Status ReadPart(SplitRun& run, std::uint64_t n, platform::FileHandle part,
                  const std::filesystem::path& path, std::uint64_t* got, bool* ended) {
    while (*got < block_ && !*ended) {
      const std::uint64_t window = std::min(block_ - *got, MAP_WINDOW_SIZE);
      std::uint64_t in = 0;
      while (in < window && !*ended) {
        std::uint64_t done = 0, consumed = 0;
        const platform::CopyResult r =
            fs_.CopyFromStream(input_.get(), part, *got + in, window - in, &done, &consumed, ended);
        consumed_ += consumed;
        in += done;
        if (r == platform::CopyResult::kDestinationFault)
          return Status::Failure(fs_.LastError(), path, "the part file could not be written");
        if (r != platform::CopyResult::kOk)
          return Status::Failure(fs_.LastError(), source_.Name(), "the input could not be read");
        // Woken by a signal: the observer says whether that was a stop.
        if (in < window && !*ended && !run_.Advance(0)) return CancelledStatus(path);
      }
      if (in > 0) {
        // A read-back that failed stops the run at the next window.
        if (Status f = run.parts().Failure(); !f.ok()) return f;
        run.read_back().Read(part, *got, in, run.parts().sink(), n);
      }
      *got += in;
      if (!run_.Advance(in)) return CancelledStatus(path);
    }
    return Status::Ok();
  }

  const StreamSource& source_;
  const std::uint64_t block_;
  const std::filesystem::path base_;
  FileServices& fs_;
  const StreamSplitOptions options_;
  ScopedFile input_;
  ProgressObserver* progress_;
  platform::FileId source_id_;
  ProgressCount run_;
  std::uint64_t consumed_ = 0;

 public:
  bool read_back() const { return read_back_; }

 private:
  bool read_back_ = false;
};

}  // namespace

bool IsStreamSource(FileServices& fs, const std::filesystem::path& path) {
  platform::FileKind kind;
  return fs.GetPathKind(path, platform::FollowLink::kYes, &kind) &&
         (kind == platform::FileKind::kFifo || kind == platform::FileKind::kCharacterDevice);
}

Status SplitStream(const StreamSource& source, std::uint64_t block_size,
                   const std::filesystem::path& output_base, ProgressObserver* progress,
                   platform::FileServices& fs, const StreamSplitOptions& options,
                   SplitResult* result) {
  bool read_back = false;
  SplitInfo written;
  const Status status = GuardedRun(source.Name(), "the split", [&] {
    StreamSplitter splitter(source, block_size, output_base, progress, fs, options);
    const Status s = splitter.Run(&written);
    read_back = splitter.read_back();
    return s;
  });
  if (status.ok() && result != nullptr) *result = SplitResult{std::move(written), read_back};
  return status;
}

}  // namespace karve
