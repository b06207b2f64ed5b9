#include "engine/write/split_run.h"

#include <utility>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/recovery/index_copy.h"
#include "engine/write/medium.h"

namespace karve {

SplitRun::SplitRun(platform::FileServices& fs, std::filesystem::path base,
                   std::uint32_t permissions, bool durable)
    : fs_(fs),
      base_(std::move(base)),
      writer_(fs, base_, permissions, durable),
      parts_(writer_, read_back_, base_),
      read_back_(fs) {}

SplitRun::~SplitRun() {
  // An exception may leave the thread reading a part, or feeding the parts'
  // hashes or the coder: it stops before they go, then the set goes.
  Unwind();
}

void SplitRun::Unwind() {
  read_back_.Stop();
  unbuffered_.reset();
  EndRecovery();
  writer_.Abandon();
}

Status SplitRun::Run(const Start& start, PartFeed& feed, SplitInfo* written) {
  SplitInfo plan;
  if (start.unbuffered) {
    // Its buffers are had before the first file is made, or the run fails.
    unbuffered_ = std::make_unique<UnbufferedWrites>(fs_, read_back_);
    writer_.WriteUnbuffered(true);
    parts_.HashOnCopyingThread(true);
  }
  Status s = writer_.Begin(start.most_parts, start.source, start.recovery, start.set_held);
  if (s.ok() && start.recovery != 0) s = StartRecovery(*start.plan, start.recovery);
  if (s.ok()) s = feed.WriteParts(*this, &plan);
  if (s.ok()) s = parts_.Finish(&plan.checksums);
  if (s.ok() && recovery_) {
    s = recovery_->Finish(&plan.checksums.recovery);
    EndRecovery();
  }
  if (s.ok()) s = feed.BeforeCommit();
  std::vector<std::byte> index;
  if (s.ok()) s = EncodeIndexFile(plan, &index);
  // Each recovery file keeps a copy of the index past its shards, so a set
  // that loses its index can have it back; the commit syncs them.
  for (std::size_t j = 0; s.ok() && j < recovery_files_.size(); ++j) {
    s = WriteIndexCopy(fs_, recovery_files_[j], plan.checksums.recovery.file_size, index,
                       RecoveryPathFor(base_, static_cast<unsigned>(j + 1)),
                       recovery_alignments_[j]);
    // One coded in place went through the cache, which served its reads
    // back: written out now, it leaves the cache as the parts did.
    if (s.ok() && unbuffered_ && recovery_alignments_[j] == 0) {
      if (!fs_.SyncData(recovery_files_[j])) {
        s = Status::Failure(fs_.LastError(), RecoveryPathFor(base_, static_cast<unsigned>(j + 1)),
                            "cannot write the file to the disk");
      }
      fs_.DropCached(recovery_files_[j], 0, 0);
    }
  }
  if (s.ok()) s = writer_.Commit(index);
  if (!s.ok()) {
    Unwind();
    return s;
  }
  // The thread that read the parts back from the cache is done with them.
  read_back_.Stop();
  if (start.read_back_medium) {
    if (s = ReadSetBack(fs_, plan, base_, index, start.progress); !s.ok()) return s;
  }
  *written = std::move(plan);
  return s;
}

Status SplitRun::AddPart(std::uint64_t size, platform::FileHandle* file, std::size_t* alignment) {
  *alignment = 0;
  if (!unbuffered_) return writer_.AddPart(size, file);
  Status s = writer_.AddPart(size, file, alignment);
  if (!s.ok() || *alignment != 0) return s;
  if (writer_.parts() == 1) {
    // The folder's file system takes no unbuffered writes: the kernel copies
    // and the reading thread hashes, as in any buffered run.
    writer_.WriteUnbuffered(false);
    parts_.HashOnCopyingThread(false);
    unbuffered_.reset();
    return s;
  }
  *alignment = 1;
  return s;
}

// The recovery files, written in place beside the parts and coded from the
// parts' bytes as they are read back, off the copy's path.
Status SplitRun::StartRecovery(const SplitInfo& plan, unsigned count) {
  std::uint64_t size = 0;
  if (Status s = SplitRecovery::FileSizeFor(plan, count, &size); !s.ok()) return s;
  // Around the cache like the parts where the coder writes each byte once,
  // from memory: coded in place they are read back as they are written.
  const bool around = unbuffered_ && SplitRecovery::WritesAroundCache(plan, count);
  std::vector<platform::FileHandle> files;
  std::vector<std::filesystem::path> paths;
  for (unsigned j = 1; j <= count; ++j) {
    platform::FileHandle file;
    std::size_t alignment = 0;
    if (Status s = writer_.AddRecoveryFile(size, &file, around ? &alignment : nullptr); !s.ok())
      return s;
    files.push_back(file);
    recovery_files_.push_back(file);
    recovery_alignments_.push_back(alignment);
    paths.push_back(RecoveryPathFor(base_, j));
  }
  if (Status s =
          SplitRecovery::Start(plan, count, fs_, std::move(files), std::move(paths), &recovery_);
      !s.ok())
    return s;
  parts_.SetExtraSink(recovery_.get());
  return Status::Ok();
}

void SplitRun::EndRecovery() {
  parts_.SetExtraSink(nullptr);
  recovery_.reset();
}

}  // namespace karve
