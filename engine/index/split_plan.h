// The split plan: which file, how large, how large each part, how many parts.
//
// A plan is a plain value that lives for one command. QuerySplitInfo makes
// one from a file on disk; ComputeBlockCount enforces the smallest block
// size and derives the part count; ReadIndexFile (engine/index_file.h) makes
// one from an index. After QuerySplitInfo or ComputeBlockCount,
// ullBlockSize >= MIN_BLOCK_SIZE and ullBlockCount == ceil(ullTotalSize /
// ullBlockSize) in unsigned 64-bit. Nothing here writes a file.
#ifndef KARVE_ENGINE_INDEX_SPLIT_PLAN_H_
#define KARVE_ENGINE_INDEX_SPLIT_PLAN_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/index/index_checksums.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr std::uint64_t MIN_BLOCK_SIZE = 1048576;  // 1 MiB
// The most a copy moves or maps in one step: no view maps more, the
// granularity's rounding included, and the writes around the cache go in
// buffers of this size.
inline constexpr std::uint64_t MAP_WINDOW_SIZE = 10485760;  // 10 MiB

struct SplitInfo {
  std::uint64_t ullTotalSize = 0;
  std::uint64_t ullBlockSize = 0;
  std::uint64_t ullBlockCount = 0;
  std::filesystem::path strFilePath;
  // Beyond the plan, set by ReadIndexFile: the index it was read from (empty
  // for a plan made by QuerySplitInfo) and the checksums the index carries.
  std::filesystem::path strIndexPath;
  IndexChecksums checksums;
  // Set by a front end: folders where a revert, verify or repair looks, in
  // order, for a part that is not beside the index (parts carried on
  // several sticks). Empty: beside the index only.
  std::vector<std::filesystem::path> part_folders;
};

// Measures the file at `path` for a split: opens it for reading (sharing
// read and write), takes its size, and on success stores in *info its path,
// its size, MIN_BLOCK_SIZE and the count ComputeBlockCount gives (the rest of
// *info is left as it was). On failure *info is
// untouched and the Status has the system's code of the failed open, or of
// the failed measure of a handle that is no file to split; its path is `path`.
// Anything but a regular file fails (see FileServices::OpenForRead).
Status QuerySplitInfo(std::filesystem::path path, SplitInfo* info, platform::FileServices& fs);

// Below MIN_BLOCK_SIZE: clamps, and gives true (the front end then shows
// kLimitBlockSizeMessage). Then sets the count to the rounded-up quotient.
bool ComputeBlockCount(SplitInfo& info);

// The rounded-up quotient, for callers that apply the rule to their own value.
// `block_size` must not be 0.
std::uint64_t BlockCountFor(std::uint64_t total_size, std::uint64_t block_size);

// The size of the part that starts `offset` bytes into the file: a block, or
// what is left of the file (0 past its end). `offset` <= ullTotalSize.
inline std::uint64_t PartSizeAt(const SplitInfo& info, std::uint64_t offset) {
  return info.ullBlockSize < info.ullTotalSize - offset ? info.ullBlockSize
                                                        : info.ullTotalSize - offset;
}

// GF(2^8) has 256 elements: a group's parts and its recovery shards
// together (engine/recovery/recovery_code.h lays them out).
inline constexpr unsigned kMaxShardsPerGroup = 256;
inline constexpr unsigned kMaxRecoveryCount = kMaxShardsPerGroup - 1;

// The length of each of `count` recovery files for `part_count` parts of
// `block_size` bytes: a block for every group of 256 - count parts. False
// when `count` is not 1 .. kMaxRecoveryCount, or when that length, or the
// recovery files' together, does not fit in 64 bits (a crafted index).
bool RecoveryFileSizeFor(std::uint64_t part_count, std::uint64_t block_size, unsigned count,
                         std::uint64_t* size);

// True when the numbers can rebuild a file: parts that can be named and that,
// laid end to end, cover the whole file. Extra parts past the end are allowed.
bool DescribesRebuild(const SplitInfo& info);
// The number of parts that hold data: never more than the count, and never
// a part past the end of the file, whatever the count says.
std::uint64_t PartsWithData(const SplitInfo& info);

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_SPLIT_PLAN_H_
