#include "engine/write/split_file.h"

#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/index/index_checksums.h"
#include "engine/io/copy_loop.h"
#include "engine/write/hashed_parts.h"
#include "engine/index/index_file.h"
#include "engine/write/part_set_writer.h"
#include "engine/recovery/recovery_files.h"
#include "engine/status.h"
#include "platform/read_back.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

// One split run. The parts are written as a new set beside the old one (see
// PartSetWriter) and hashed as they lie on the disk: the index then vouches
// for the very bytes of its parts, whatever the source did meanwhile.
class Splitter {
 public:
  Splitter(const SplitInfo& info, ProgressObserver* progress, FileServices& fs,
           const std::filesystem::path& output_base, const WriteOptions& options)
      : info_(info),
        fs_(fs),
        base_(output_base.empty() ? info.strFilePath : output_base),
        options_(options),
        source_(fs),
        run_(progress, info.ullTotalSize) {}

  Status Run() {
    // A plan that breaks the block-count rule would name or size parts wrongly,
    // and blocks below the smallest would make an index no reader takes.
    if (!DescribesRebuild(info_) || info_.ullBlockSize < MIN_BLOCK_SIZE ||
        info_.ullBlockCount != BlockCountFor(info_.ullTotalSize, info_.ullBlockSize)) {
      return Status::Failure(platform::ErrorInvalidData(), info_.strFilePath,
                             "the plan does not match its block-count rule");
    }
    if (Status s = OpenSource(); !s.ok()) return s;
    // Buffers first: a run that cannot have them stops before a file is made.
    read_back_.emplace(fs_);
    writer_.emplace(fs_, base_, permissions_, options_.durable);
    parts_.emplace(*writer_, *read_back_, base_);
    const unsigned recovery = PartsWithData(info_) == 0 ? 0 : options_.recovery;
    Status s = writer_->Begin(info_.ullBlockCount, source_id_, recovery);
    if (s.ok() && recovery != 0) s = StartRecovery(recovery);
    if (s.ok()) s = WriteParts();
    if (s.ok() && recovery_) {
      s = recovery_->Finish(&recovery_plan_);
      EndRecovery();
    }
    if (s.ok()) s = CheckSourceStood();
    if (s.ok()) {
      SplitInfo written = info_;
      written.checksums = std::move(checksums_);
      written.checksums.recovery = recovery_plan_;
      std::vector<std::byte> index;
      s = EncodeIndexFile(written, &index);
      if (s.ok()) s = writer_->Commit(index);
    }
    if (!s.ok()) {
      // Nothing may read a file once it is closed.
      read_back_->Stop();
      EndRecovery();
      writer_->Abandon();
    }
    return s;
  }

 private:
  // The message a failure of part 1's source shows, as a failed first view would.
  const char* FirstSourceFormat() const {
    return PartSizeAt(info_, 0) > MAP_WINDOW_SIZE ? kSourceViewErrorFormat : kErrorCodeFormat;
  }

  Status OpenSource() {
    platform::SourceKind kind;
    source_ = ScopedFile(fs_, fs_.OpenSource(info_.strFilePath, false, &kind));
    std::uint64_t size = 0;
    if (!source_.valid() || !fs_.GetSize(source_.get(), &size) ||
        !fs_.GetFileId(source_.get(), &source_id_) || !fs_.GetStamp(source_.get(), &stamp_)) {
      return Status::Failure(fs_.LastError(), info_.strFilePath, "cannot open the source",
                             FirstSourceFormat());
    }
    if (size < info_.ullTotalSize) {
      return Status::Failure(platform::ErrorShortFile(), info_.strFilePath,
                             "the source is shorter than when it was measured",
                             FirstSourceFormat());
    }
    if (!fs_.GetPermissions(source_.get(), &permissions_))
      permissions_ = platform::kDefaultPermissions;
    fs_.AdviseSequential(source_.get());
    return Status::Ok();
  }

  // Parts hashed as they lie on the disk match the index whatever the source
  // did; a source that changed meanwhile gives a set of no one version of
  // it, so the split fails and the old set stays.
  Status CheckSourceStood() {
    platform::FileStamp now;
    if (!fs_.GetStamp(source_.get(), &now))
      return Status::Failure(fs_.LastError(), info_.strFilePath, "cannot open the source");
    if (!(now == stamp_)) {
      return Status::Failure(platform::ErrorChanged(), info_.strFilePath,
                             "the file changed while it was being split");
    }
    return Status::Ok();
  }

  // The recovery files, written in place beside the parts and coded from
  // the parts' bytes as they are read back, off the copy's path.
  Status StartRecovery(unsigned count) {
    const std::uint64_t size = SplitRecovery::FileSizeFor(info_, count);
    std::vector<platform::FileHandle> files;
    std::vector<std::filesystem::path> paths;
    for (unsigned j = 1; j <= count; ++j) {
      platform::FileHandle file;
      if (Status s = writer_->AddRecoveryFile(size, &file); !s.ok()) return s;
      files.push_back(file);
      paths.push_back(RecoveryPathFor(base_, j));
    }
    if (Status s =
            SplitRecovery::Start(info_, count, fs_, std::move(files), std::move(paths), &recovery_);
        !s.ok())
      return s;
    parts_->SetExtraSink(recovery_.get());
    return Status::Ok();
  }

  void EndRecovery() {
    if (parts_) parts_->SetExtraSink(nullptr);
    recovery_.reset();
  }

  Status WriteParts() {
    std::uint64_t offset = 0;
    parts_->Reserve(PartsWithData(info_));
    for (std::uint64_t n = 1; n <= info_.ullBlockCount; ++n) {
      const std::uint64_t part_size = PartSizeAt(info_, offset);
      if (Status s = WritePart(n, offset, part_size); !s.ok()) return s;
      offset += part_size;
    }
    return parts_->Finish(&checksums_);
  }

  Status WritePart(std::uint64_t n, std::uint64_t offset, std::uint64_t part_size) {
    const auto part_path = PartPathFor(base_, static_cast<std::int32_t>(n));
    const bool windowed = part_size > MAP_WINDOW_SIZE;
    platform::FileHandle part;
    if (Status s = writer_->AddPart(part_size, &part); !s.ok()) return s;
    {
      // The source stays open until the read-back has stopped.
      platform::WindowCopy copy(fs_, source_.get(), part, &*read_back_, n, true);
      // Parts are all in one folder: one that can never share blocks with
      // the source tells the rest not to ask.
      if (!may_share_) copy.AssumeNoSharing();
      const CopySides sides{info_.strFilePath,
                            windowed ? kSourceViewErrorFormat : kErrorCodeFormat,
                            "the source could not be read (was it cut short?)",
                            part_path,
                            windowed ? kPartViewErrorFormat : kErrorCodeFormat,
                            "the part file could not be written"};
      if (Status s = CopyWindows(copy, offset, 0, part_size, parts_->sink(), run_, sides);
          !s.ok()) {
        // A read-back that failed stops the next copy: it is the cause.
        if (Status f = parts_->Failure(); !f.ok()) return f;
        return s;
      }
      may_share_ = copy.MayShare();
    }
    return parts_->FinishPart(n);
  }

  const SplitInfo& info_;
  FileServices& fs_;
  const std::filesystem::path base_;
  const WriteOptions options_;
  ScopedFile source_;
  platform::FileId source_id_;
  platform::FileStamp stamp_;
  std::uint32_t permissions_ = platform::kDefaultPermissions;
  bool may_share_ = true;  // until a part is found never to share the source's blocks
  ProgressCount run_;
  IndexChecksums checksums_;
  std::optional<platform::ReadBack> read_back_;
  std::optional<PartSetWriter> writer_;
  std::optional<HashedParts> parts_;
  std::unique_ptr<SplitRecovery> recovery_;
  RecoveryPlan recovery_plan_;
};

}  // namespace

int SplitFile(Owner& owner, const SplitInfo& info, ProgressObserver* progress,
              platform::FileServices& fs, const std::filesystem::path& output_base,
              const WriteOptions& options) {
  Status status;
  try {
    status = Splitter(info, progress, fs, output_base, options).Run();
  } catch (const std::bad_alloc&) {
    // The buffers and lists of a run are had at its start; a limit on memory
    // is a failure like any other, with every file of the run removed.
    status = Status::Failure(platform::ErrorNoMemory(), info.strFilePath,
                             "not enough memory for the split");
  }
  return Report(owner, status, kKarveOkMessage);
}

}  // namespace karve
