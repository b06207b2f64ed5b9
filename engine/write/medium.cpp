#include "engine/write/medium.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "engine/index/hash128.h"
#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "engine/io/progress_count.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_files.h"
#include "engine/io/large_buffer.h"

namespace karve {
namespace {

using platform::FileServices;
using platform::ScopedFile;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// A read from the medium: large enough that a slow stick streams.
constexpr std::size_t kMediumChunk = std::size_t{1} << 20;

// The bytes of the index of `plan`, with `recovery` files: its head, the
// trailer with a hash a part, and the recovery files' section.
std::uint64_t IndexBytes(const SplitInfo& plan, unsigned recovery) {
  std::uint64_t bytes = kIndexFileSize + kTrailerFixedSize + 16 * PartsWithData(plan);
  if (recovery != 0) bytes += 16 + 16 * std::uint64_t{recovery};
  return bytes;
}

// The largest file of a set of `plan` with `recovery` files; 0 when the
// recovery files cannot be planned (the split refuses that itself).
std::uint64_t LargestFile(const SplitInfo& plan, unsigned recovery) {
  std::uint64_t largest = std::min(plan.ullBlockSize, plan.ullTotalSize);
  std::uint64_t size = 0;
  if (RecoveryFileBytes(plan, recovery, &size)) largest = std::max(largest, size);
  return largest;
}

Status RoomStatus(const std::filesystem::path& folder, std::uint64_t need, std::uint64_t free) {
  return Status::Shortfall(
      platform::ErrorDiskFull(),
      {.limit = VolumeShortfall::Limit::kRoom, .folder = folder, .need = need, .free = free});
}

// Where the room of `facts` need not be measured: a copy inside a file
// system that shares blocks may take no room at all.
bool MayTakeNoRoom(const platform::VolumeFacts& facts, std::optional<std::uint64_t> source) {
  return facts.may_share_blocks && source && *source == facts.device;
}

// Reads from the medium need a buffer this aligned.
static_assert(LargeBuffer::kAlignment % platform::kMediumAlignment == 0);

// One file of the set to read back: its name, its size and what it must hold.
struct BackFile {
  std::filesystem::path path;
  std::uint64_t size = 0;
  Hash128 hash;                                   // parts and recovery files
  const std::vector<std::byte>* bytes = nullptr;  // the index
  // A recovery file's copy of the index, past its shards.
  const std::vector<std::byte>* copy = nullptr;
};

Status ReadOneBack(FileServices& fs, const BackFile& f, const LargeBuffer& buffer,
                   ProgressCount& run) {
  const ScopedFile file(fs, fs.OpenFromMedium(f.path));
  if (!file.valid())
    return Status::Failure(fs.LastError(), f.path, "could not be read back from the medium");
  Hasher hasher;
  std::uint64_t offset = 0;
  bool same = true;
  for (;;) {
    std::size_t done = 0;
    if (!fs.ReadFromMedium(file.get(), offset, buffer.data(), kMediumChunk, &done))
      return Status::Failure(fs.LastError(), f.path, "could not be read back from the medium");
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(done, f.size - std::min(offset, f.size)));
    if (f.bytes != nullptr) {
      same = same && std::equal(buffer.data(), buffer.data() + take,
                                f.bytes->begin() + static_cast<std::ptrdiff_t>(offset));
    } else {
      hasher.Update(buffer.data(), take);
    }
    if (f.copy != nullptr) {
      // The copy sits right after the shards: compare what of it this chunk holds.
      const std::uint64_t from = std::max(offset, f.size);
      const std::uint64_t to = std::min(offset + done, f.size + f.copy->size());
      if (from < to) {
        same = same && std::equal(buffer.data() + (from - offset), buffer.data() + (to - offset),
                                  f.copy->begin() + static_cast<std::ptrdiff_t>(from - f.size));
      }
    }
    offset += done;
    if (!run.Advance(take)) return CancelledStatus(f.path);
    if (done < kMediumChunk) break;
  }
  if (offset < f.size + (f.copy != nullptr ? f.copy->size() + kIndexCopyTailSize : 0)) {
    return Status::Named(StatusKind::kShortFile, f.path,
                         "reads back shorter from the medium than it was written");
  }
  if (f.bytes == nullptr) same = same && hasher.Digest() == f.hash;
  if (!same) {
    return Status::Named(StatusKind::kChecksum, f.path,
                         "reads back from the medium other bytes than were written: the "
                         "medium may hold less than it claims, or be failing");
  }
  return Status::Ok();
}

}  // namespace

bool RecoveryFileBytes(const SplitInfo& plan, unsigned recovery, std::uint64_t* bytes) {
  std::uint64_t shards = 0;
  if (recovery == 0 || PartsWithData(plan) == 0 ||
      !SplitRecovery::FileSizeFor(plan, recovery, &shards).ok())
    return false;
  // Each holds the index's copy and its tail past its shards.
  const std::uint64_t copy = IndexBytes(plan, recovery) + kIndexCopyTailSize;
  if (shards > std::numeric_limits<std::uint64_t>::max() - copy) return false;
  *bytes = shards + copy;
  return true;
}

std::uint64_t LargestBlockWithin(std::uint64_t total, unsigned recovery, std::uint64_t limit) {
  std::uint64_t block = limit / kMiB * kMiB;
  // A smaller block may make more groups, each a block more in every
  // recovery file: a few rounds settle it.
  for (int round = 0; round < 64 && block >= MIN_BLOCK_SIZE; ++round) {
    SplitInfo plan;
    plan.ullTotalSize = std::max(total, block);
    plan.ullBlockSize = block;
    plan.ullBlockCount = BlockCountFor(plan.ullTotalSize, block);
    const std::uint64_t largest = LargestFile(plan, recovery);
    if (largest <= limit) return block;
    // Every smaller block makes at least as many groups: none above the
    // limit shared among this many fits.
    // limit, and a block smaller still where the index's copies are what
    // the shards at that block leave no room for.
    const std::uint64_t next = limit / (largest / block) / kMiB * kMiB;
    block = next < block ? next : block - kMiB;
  }
  return 0;
}

std::uint64_t SetBytes(const SplitInfo& plan, unsigned recovery) {
  std::uint64_t bytes = plan.ullTotalSize + IndexBytes(plan, recovery);
  std::uint64_t each = 0;
  if (RecoveryFileBytes(plan, recovery, &each)) bytes += each * recovery;
  return bytes;
}

std::filesystem::path FolderOf(const std::filesystem::path& path) { return path.parent_path(); }

Status CheckSetFits(FileServices& fs, const std::filesystem::path& folder, const SplitInfo& plan,
                    unsigned recovery, bool size_known,
                    std::optional<std::uint64_t> source_device) {
  platform::VolumeFacts facts;
  if (!fs.GetVolumeFacts(folder, &facts)) return Status::Ok();
  if (facts.max_file_size != platform::kNoFileSizeLimit &&
      LargestFile(plan, recovery) > facts.max_file_size) {
    return Status::Shortfall(
        platform::ErrorFileTooLarge(),
        {.limit = VolumeShortfall::Limit::kFileSize,
         .folder = folder,
         .file_system = facts.file_system,
         .max_file_size = facts.max_file_size,
         .largest_block = LargestBlockWithin(plan.ullTotalSize, recovery, facts.max_file_size)});
  }
  if (!size_known || MayTakeNoRoom(facts, source_device)) return Status::Ok();
  const std::uint64_t need = SetBytes(plan, recovery);
  if (need > facts.free_bytes) return RoomStatus(folder, need, facts.free_bytes);
  return Status::Ok();
}

Status CheckRoomFor(FileServices& fs, const std::filesystem::path& folder, std::uint64_t bytes,
                    std::optional<std::uint64_t> source_device) {
  platform::VolumeFacts facts;
  if (!fs.GetVolumeFacts(folder, &facts) || MayTakeNoRoom(facts, source_device))
    return Status::Ok();
  if (bytes > facts.free_bytes) return RoomStatus(folder, bytes, facts.free_bytes);
  return Status::Ok();
}

bool WritesAroundCache(FileServices& fs, const std::filesystem::path& folder, bool durable,
                       std::uint64_t around_cache_from, std::uint64_t bytes,
                       std::optional<std::uint64_t> source_device) {
  if (!durable || bytes < around_cache_from) return false;
  platform::VolumeFacts facts;
  return fs.GetVolumeFacts(folder, &facts) && !MayTakeNoRoom(facts, source_device);
}

bool WantsMediumCheck(FileServices& fs, const std::filesystem::path& folder, MediumCheck check) {
  if (check != MediumCheck::kAuto) return check == MediumCheck::kOn;
  platform::VolumeFacts facts;
  return fs.GetVolumeFacts(folder, &facts) && facts.removable;
}

Status ReadSetBack(FileServices& fs, const SplitInfo& written, const IndexChecksums& written_sums,
                   const std::filesystem::path& base, const std::vector<std::byte>& index,
                   ProgressObserver* progress) {
  std::vector<BackFile> files;
  std::uint64_t total = index.size();
  std::uint64_t offset = 0;
  for (std::uint64_t n = 1; n <= PartsWithData(written); ++n) {
    BackFile f;
    f.path = PartPathFor(base, static_cast<std::int32_t>(n));
    f.size = PartSizeAt(written, offset);
    offset += f.size;
    if (Status s = written_sums.parts.Get(n - 1, &f.hash); !s.ok()) return s;
    total += f.size;
    files.push_back(std::move(f));
  }
  const RecoveryPlan& recovery = written_sums.recovery;
  for (unsigned j = 0; j < recovery.count && j < recovery.hashes.size(); ++j) {
    BackFile f;
    f.path = RecoveryPathFor(base, j + 1);
    f.size = recovery.file_size;
    f.hash = recovery.hashes[j];
    f.copy = &index;
    total += f.size;
    files.push_back(std::move(f));
  }
  BackFile last;
  last.path = IndexPathFor(base);
  last.size = index.size();
  last.bytes = &index;
  files.push_back(std::move(last));

  // Every file's cached pages go before any is read (opening it from the
  // medium drops them), then each is opened again and read: a medium that
  // wraps around shows it only once all were written. One file is open at
  // a time, however many parts.
  for (const BackFile& f : files) {
    if (!ScopedFile(fs, fs.OpenFromMedium(f.path)).valid())
      return Status::Failure(fs.LastError(), f.path, "could not be read back from the medium");
  }
  const LargeBuffer buffer(kMediumChunk);
  ProgressCount run(progress, total);
  for (const BackFile& f : files) {
    if (Status s = ReadOneBack(fs, f, buffer, run); !s.ok()) return s;
  }
  return Status::Ok();
}

}  // namespace karve
