/*
 * Classifies what stands at a revert's output name, from the cheapest test to the dearest: the
 * kind by path, then size and time from an open handle, then a hash of the whole content. Each
 * step runs only if the one before left the question open, and `*out` is written only on success.
 */
#include "engine/read/existing_output.h"

#include <memory>

#include "engine/index/hash128.h"
#include "engine/io/progress_count.h"
#include "engine/io/read_range.h"

namespace karve {

Status FindExistingOutput(const SplitInfo& info, ExistingOutput* out, ProgressObserver* progress,
                          platform::FileServices& fs, const std::filesystem::path& output) {
  const std::filesystem::path& path = output.empty() ? info.strFilePath : output;
  // No name at all is the revert's to refuse.
  platform::FileKind kind = platform::FileKind::kMissing;
  if (!path.empty() && !fs.GetPathKind(path, platform::FollowLink::kYes, &kind))
    return Status::Failure(fs.LastError(), path, "cannot look at the file already there");
  // An empty name also ends here, because `kind` starts as kMissing and the lookup was skipped.
  if (kind != platform::FileKind::kRegular) {
    *out = {};
    return Status::Ok();
  }
  const platform::ScopedFile file(fs, fs.OpenForRead(path));
  if (!file.valid())
    return Status::Failure(fs.LastError(), path, "cannot open the file already there");
  platform::FileStamp stamp;
  if (!fs.GetStamp(file.get(), &stamp))
    return Status::Failure(fs.LastError(), path, "cannot measure the file already there");
  // Starts as kDifferent, and only an equal hash below changes that. With a total of 100, a
  // 99-byte file keeps this verdict without a byte being read.
  ExistingOutput found{ExistingOutputKind::kDifferent, stamp.size,
                       platform::StampSeconds(stamp.modified)};
  if (stamp.size == info.ullTotalSize && info.checksums.present) {
    const auto buffer = std::make_unique<std::byte[]>(kReadChunk);
    ProgressCount run(progress, stamp.size);
    Hash128 hash;
    if (Status s = HashRange(fs, file.get(), 0, stamp.size, {buffer.get(), kReadChunk}, path,
                             "cannot read the file already there", &hash, &run);
        !s.ok())
      return s;
    if (hash == info.checksums.file) found.kind = ExistingOutputKind::kSame;
  }
  *out = found;
  return Status::Ok();
}

}  // namespace karve
