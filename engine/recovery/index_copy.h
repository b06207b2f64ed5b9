// A copy of the set's index kept at the end of each recovery file, so that a
// set whose index is lost or damaged can have it back.
//
// A recovery file of a set written with copies is its shards (the length the
// index gives, which its hash covers) followed by
//   ..  L bytes                    the index file, byte for byte
//   ..  "KARVEIDX"                 tag
//   ..  u64 L                      little-endian
//   ..  16 bytes                   hash of the L bytes (XXH3-128, canonical)
// so the tail is found from the file's end alone. Recovery files written
// before copies end with their shards and stay as they are: a file that
// holds more than its shards without such a tail has bytes past its end, as
// it always had. A copy counts only when its hash matches and its bytes read
// as an index whose recovery files have exactly this file's shard length;
// its length is checked against the file's before a byte of it is read, and
// it is read a chunk at a time, so no crafted length sets the memory taken.
#ifndef KARVE_ENGINE_RECOVERY_INDEX_COPY_H_
#define KARVE_ENGINE_RECOVERY_INDEX_COPY_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/index/hash128.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "engine/write_options.h"
#include "platform/file_services.h"

namespace karve {

inline constexpr char kIndexCopyTag[] = "KARVEIDX";
inline constexpr std::uint64_t kIndexCopyTailSize = 32;

// Writes the copy of `index` and its tail at `at` (the end of the shards) of
// `file`; a failure is about `path`. A file that takes writes around the
// cache in units of `alignment` (0: an ordinary file; `at` a multiple of
// it) has the copy written padded, then is cut to its end.
Status WriteIndexCopy(platform::FileServices& fs, platform::FileHandle file, std::uint64_t at,
                      std::span<const std::byte> index, const std::filesystem::path& path,
                      std::size_t alignment = 0);

// Where a file of `size` bytes keeps a copy, by its tail alone.
struct IndexCopyPlace {
  std::uint64_t at = 0;  // where the copy starts: the shards' length
  std::uint64_t length = 0;
  Hash128 hash;
};
// False when the file ends in no tail whose length fits the file, or when
// it cannot be read.
bool FindIndexCopyTail(platform::FileServices& fs, platform::FileHandle file, std::uint64_t size,
                       IndexCopyPlace* out);
// True when the copy's bytes match the tail's hash; a read that fails is a
// copy that does not.
bool IndexCopyMatches(platform::FileServices& fs, platform::FileHandle file,
                      const IndexCopyPlace& place);

// A copy found beside a lost or damaged index.
struct FoundIndexCopy {
  bool found = false;
  std::filesystem::path recovery_path;  // the recovery file it came from
  IndexCopyPlace place;
};

// Looks through the recovery files the set of `index_path` may have
// (RECOVERY_1 .. 255) for the first whose copy is whole and sound. Finding
// none is no failure: out->found stays false.
Status FindIndexCopy(platform::FileServices& fs, const std::filesystem::path& index_path,
                     FoundIndexCopy* out);

// An index read without checksums (`info`, `sums`) is its 24 bytes alone;
// every set with recovery files has a trailer, so when a recovery file
// beside it keeps a sound copy with a trailer for the same 24 bytes, the
// index was cut to them. Refuses such an index as damaged data
// (ErrorInvalidData(), about `index_path`); any other is Ok.
Status CheckIndexNotCut(platform::FileServices& fs, const std::filesystem::path& index_path,
                        const SplitInfo& info, const IndexChecksums& sums);

// The index of a set as its commands read it: ReadIndexFile, then refused
// as CheckIndexNotCut says when it was cut to its 24 bytes. The plan and
// its checksums are stored as ReadIndexFile stores them.
Status ReadSetIndex(platform::FileServices& fs, const std::filesystem::path& index_path,
                    SplitInfo* info, IndexChecksums* sums);

// Gives the set of `index_path` its index back from a copy FindIndexCopy
// found: written under the index's temporary name, checked, synced (with
// options.durable), then named, and the folder synced. Holds the set's lock
// for the run; ErrorInvalidData() when no recovery file holds a good copy, a
// folder or other non-file at `index_path` refused (never replaced).
// *from names the recovery file it came from.
Status RestoreIndex(platform::FileServices& fs, const std::filesystem::path& index_path,
                    const RepairSetOptions& options, std::filesystem::path* from);

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_INDEX_COPY_H_
