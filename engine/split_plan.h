// The split plan: which file, how large, how large each part, how many parts.
//
// A plan is a plain value that lives for one command. QuerySplitInfo fills it
// from a file on disk; ComputeBlockCount enforces the smallest block size and
// derives the part count. After either, ullBlockSize >= MIN_BLOCK_SIZE and
// ullBlockCount == ceil(ullTotalSize / ullBlockSize) in unsigned 64-bit.
#ifndef KARVE_ENGINE_SPLIT_PLAN_H_
#define KARVE_ENGINE_SPLIT_PLAN_H_

#include <cstdint>
#include <filesystem>

#include "engine/checksum.h"
#include "engine/owner.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr std::uint64_t MIN_BLOCK_SIZE = 1048576;   // 1 MiB
inline constexpr std::uint64_t MAP_WINDOW_SIZE = 10485760; // 10 MiB

inline constexpr char kLimitBlockSizeMessage[] = "The limit block size is 1M.";

struct SplitInfo {
  std::uint64_t ullTotalSize = 0;
  std::uint64_t ullBlockSize = 0;
  std::uint64_t ullBlockCount = 0;
  std::filesystem::path strFilePath;
  // Beyond the plan, set by ReadIndexFile: the index it was read from (empty
  // for a plan made by QuerySplitInfo) and the checksums the index carries.
  std::filesystem::path strIndexPath;
  IndexChecksums checksums;
};

// The outcome of a query. A system code may itself be 1, so success is a
// flag of its own rather than a magic value.
struct QueryResult {
  bool ok = false;
  int error_code = 0;  // the system's code of the failed open; 0 on success
  explicit operator bool() const { return ok; }
};

// Opens `path` for reading (sharing read and write), takes its size, sets the
// block size to MIN_BLOCK_SIZE and the count by ComputeBlockCount. On failure
// `info` is left exactly as it was and no message is shown.
QueryResult QuerySplitInfo(SplitInfo& info, Owner& owner,
                           std::filesystem::path path,
                           platform::FileServices& fs = platform::SystemFileServices());

// Below MIN_BLOCK_SIZE: shows kLimitBlockSizeMessage, then clamps. Then sets
// the count to the rounded-up quotient.
void ComputeBlockCount(SplitInfo& info, Owner& owner);

// The rounded-up quotient, for callers that apply the rule to their own value.
// `block_size` must not be 0.
std::uint64_t BlockCountFor(std::uint64_t total_size, std::uint64_t block_size);

// The size of the part that starts `offset` bytes into the file: a block, or
// what is left of the file (0 past its end). `offset` <= ullTotalSize.
inline std::uint64_t PartSizeAt(const SplitInfo& info, std::uint64_t offset) {
  return info.ullBlockSize < info.ullTotalSize - offset ? info.ullBlockSize
                                                        : info.ullTotalSize - offset;
}

}  // namespace karve

#endif  // KARVE_ENGINE_SPLIT_PLAN_H_
