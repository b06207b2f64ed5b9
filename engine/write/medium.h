// The medium a set goes to, as the user holds it: what its file system
// allows, checked before the first byte is written, and the set read back
// from the device itself once it is committed.
//
// A stick that holds less than it claims, or flash that fails, gives back
// from its page cache the very bytes a split wrote: only a read that comes
// from the device shows what the stick kept.
#ifndef KARVE_ENGINE_WRITE_MEDIUM_H_
#define KARVE_ENGINE_WRITE_MEDIUM_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/progress_observer.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "engine/write_options.h"
#include "platform/file_services.h"

namespace karve {

// The largest block, in whole MiB, at which every part and each of
// `recovery` recovery files of a file of `total` bytes hold at most `limit`
// bytes; 0 when not even MIN_BLOCK_SIZE does.
std::uint64_t LargestBlockWithin(std::uint64_t total, unsigned recovery, std::uint64_t limit);

// The bytes each of `recovery` recovery files of a set of `plan` takes on
// disk: its shards, then the index's copy and the copy's tail. False when
// there are none, or they cannot be planned (the split refuses that itself).
bool RecoveryFileBytes(const SplitInfo& plan, unsigned recovery, std::uint64_t* bytes);

// The bytes a set of `plan` with `recovery` files takes: parts, recovery
// files (RecoveryFileBytes) and index.
std::uint64_t SetBytes(const SplitInfo& plan, unsigned recovery);

// The folder a file at `path` goes into, "" for the current one.
std::filesystem::path FolderOf(const std::filesystem::path& path);

// Refuses, before anything is written, a set for `plan` with `recovery`
// files that the volume of `folder` cannot take: a part or recovery file
// over its file-size limit (ErrorFileTooLarge(), its shortfall() giving the
// limit and the largest block that fits), or, with `size_known`, more bytes
// than it has free (ErrorDiskFull(), its shortfall() giving both figures). A volume on
// `source_device` that may share blocks is not measured for room: the copy may take none. A volume
// the system cannot tell about refuses nothing.
Status CheckSetFits(platform::FileServices& fs, const std::filesystem::path& folder,
                    const SplitInfo& plan, unsigned recovery, bool size_known,
                    std::optional<std::uint64_t> source_device);

// Refuses a file of `bytes` at `folder` that the volume has no room for
// (ErrorDiskFull(), both figures in its shortfall()), as CheckSetFits does.
Status CheckRoomFor(platform::FileServices& fs, const std::filesystem::path& folder,
                    std::uint64_t bytes, std::optional<std::uint64_t> source_device);

// Whether a run that writes a file of `bytes` into `folder` from files on
// `source_device` writes around the system's cache: only a `durable` one (a
// `--no-sync` run is fastest through the cache, which nothing then waits on)
// of at least `around_cache_from` bytes, and never
// where the copy may share the source's blocks (no bytes written beats any
// write) or the volume cannot be asked.
bool WritesAroundCache(platform::FileServices& fs, const std::filesystem::path& folder,
                       bool durable, std::uint64_t around_cache_from, std::uint64_t bytes,
                       std::optional<std::uint64_t> source_device);
// Whether a split into `folder` reads its set back: as `check` says, and
// for MediumCheck::kAuto when the volume's medium is removable.
bool WantsMediumCheck(platform::FileServices& fs, const std::filesystem::path& folder,
                      MediumCheck check);

// Reads back the committed set `written` named after `base` from the medium:
// every part, recovery file and the index opened first (which drops what the
// system cached of them), then each read whole, after all were written, and
// compared against the hashes of `written_sums`, the index against `index` byte for
// byte. ErrorChecksum() about the first file that reads back other bytes,
// ErrorShortFile() about one that reads back shorter; a stop asked for by
// the observer is ErrorCancelled(). The observer sees the bytes read.
Status ReadSetBack(platform::FileServices& fs, const SplitInfo& written,
                   const IndexChecksums& written_sums, const std::filesystem::path& base,
                   const std::vector<std::byte>& index, ProgressObserver* progress);

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_MEDIUM_H_
