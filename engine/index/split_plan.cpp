/*
 * Does the arithmetic of a split and measures the file it starts from. QuerySplitInfo fills a plan
 * from an opened file's size and leaves the count to ComputeBlockCount; DescribesRebuild and
 * PartsWithData hold a plan's count against the one its sizes call for, which BlockCountFor gives.
 */
#include "engine/index/split_plan.h"

#include <limits>
#include <utility>

#include "engine/index/set_names.h"

namespace karve {

std::uint64_t BlockCountFor(std::uint64_t total_size, std::uint64_t block_size) {
  // Adding block_size - 1 before dividing could wrap near the 64-bit limit; testing the remainder
  // cannot. A total of 0 gives 0 blocks.
  return total_size / block_size + (total_size % block_size != 0 ? 1 : 0);
}

bool RecoveryFileSizeFor(std::uint64_t part_count, std::uint64_t block_size, unsigned count,
                         std::uint64_t* size) {
  if (count < 1 || count > kMaxRecoveryCount) return false;
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  // At least 1, since `count` is at most 255. With 600 parts and a count of 6 it is 250, which
  // makes 3 groups, so a file of 3 blocks.
  const std::uint64_t capacity = kMaxShardsPerGroup - count;
  const std::uint64_t groups = part_count / capacity + (part_count % capacity != 0 ? 1 : 0);
  // Dividing the limit tests the product before it is formed, as it could wrap; no parts means no
  // groups, and no division by 0.
  if (groups != 0 && block_size > kMost / groups) return false;
  const std::uint64_t file_size = block_size * groups;
  if (file_size > kMost / count) return false;
  *size = file_size;
  return true;
}

bool ComputeBlockCount(SplitInfo& info) {
  const bool raised = info.ullBlockSize < MIN_BLOCK_SIZE;
  if (raised) info.ullBlockSize = MIN_BLOCK_SIZE;
  info.ullBlockCount = BlockCountFor(info.ullTotalSize, info.ullBlockSize);
  return raised;
}

Status QuerySplitInfo(std::filesystem::path path, SplitInfo* info, platform::FileServices& fs) {
  // A block device is measured and split as a file is; a stream cannot be
  // measured at all.
  platform::SourceKind kind = platform::SourceKind::kFile;
  platform::ScopedFile file(fs, fs.OpenSource(path, false, &kind));
  if (!file.valid())
    return Status::Failure(fs.LastError(), std::move(path), "cannot open the file");
  std::uint64_t size = 0;
  // A handle that cannot be measured (a folder, say) is no file to split.
  if (!fs.GetSize(file.get(), &size))
    return Status::Failure(fs.LastError(), std::move(path), "cannot measure the file");
  info->strFilePath = std::move(path);
  info->ullTotalSize = size;
  info->ullBlockSize = MIN_BLOCK_SIZE;
  // The size is already the minimum, so the result is false and can be dropped.
  ComputeBlockCount(*info);
  return Status::Ok();
}

bool DescribesRebuild(const SplitInfo& info) {
  // The zero test must come first, as BlockCountFor divides by the block size.
  return info.ullBlockSize != 0 && info.ullBlockCount <= kMaxPartCount &&
         info.ullBlockCount >= BlockCountFor(info.ullTotalSize, info.ullBlockSize);
}

std::uint64_t PartsWithData(const SplitInfo& info) {
  if (info.ullBlockSize == 0) return 0;
  const std::uint64_t needed = BlockCountFor(info.ullTotalSize, info.ullBlockSize);
  return needed < info.ullBlockCount ? needed : info.ullBlockCount;
}

}  // namespace karve
