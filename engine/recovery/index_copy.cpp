/*
 * Puts a copy of the set's index behind the shards of a recovery file and gets it back from there.
 * A search goes through the recovery files by number, and a candidate passes three checks in turn:
 * its tail, the hash of the copied bytes, and a parse as an index. The first to pass serves both
 * the test for an index cut short and the restore, which copies it out under the set's lock and
 * renames it into place. The search hands on only a place (offset, length, hash), so later steps
 * open the recovery file again and must allow for a change in between.
 */
#include "engine/recovery/index_copy.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/guarded_run.h"
#include "engine/index/index_file.h"
#include "engine/index/little_endian.h"
#include "engine/index/set_names.h"
#include "engine/io/output_names.h"
#include "engine/io/read_range.h"
#include "engine/io/set_lock.h"
#include "engine/io/temporary_file.h"
#include "engine/io/finish_commit.h"
#include "engine/io/write_bytes.h"
#include "engine/io/large_buffer.h"
#include "engine/io/unbuffered_writes.h"

namespace karve {
namespace {

// Nothing shorter is an index with checksums, which every set with recovery
// files has.
constexpr std::uint64_t kShortestCopy = kIndexFileSize + kTrailerFixedSize;

// Reads `length` bytes at `offset` of `file` a chunk at a time into `sink`
// (and `to`, when given, from offset 0); false when a read or write fails.
bool CopyOut(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
             std::uint64_t length, Hasher* sink, platform::FileHandle to = {}) {
  // A length of 0 gives an empty buffer, but then the loop below does not run either, so a chunk
  // is never 0 bytes long.
  std::vector<std::byte> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadChunk)));
  for (std::uint64_t done = 0; done < length;) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - done, buffer.size()));
    if (!fs.ReadAt(file, offset + done, buffer.data(), chunk)) return false;
    sink->Update(buffer.data(), chunk);
    // The sink has just taken these same bytes from the buffer, so its digest speaks for what was
    // written, not for a second read.
    if (to.valid() && !fs.WriteAt(to, done, buffer.data(), chunk)) return false;
    done += chunk;
  }
  return true;
}

// The copy in the recovery file at `path`, whole and sound and of its set.
bool GoodCopyAt(platform::FileServices& fs, const std::filesystem::path& path,
                IndexCopyPlace* place) {
  platform::ScopedFile file(fs, fs.OpenForRead(path));
  std::uint64_t size = 0;
  if (!file.valid() || !fs.GetSize(file.get(), &size)) return false;
  // The tail check fills *place before the hash and the parse have had their say, so *place means
  // something only when this function returns true.
  if (!FindIndexCopyTail(fs, file.get(), size, place) || !IndexCopyMatches(fs, file.get(), *place))
    return false;
  SplitInfo info;
  IndexChecksums sums;
  if (!ReadIndexCopy(path, place->at, place->length, &info, &sums, fs).ok()) return false;
  // Ties the copy to this very file: with 10000 bytes of shards and a copy of 5000, the file has
  // 15032 bytes, the copy starts at 10000, and the index in it must give 10000 as the length of
  // its recovery files.
  return sums.recovery.count != 0 && sums.recovery.file_size == place->at;
}

}  // namespace

Status WriteIndexCopy(platform::FileServices& fs, platform::FileHandle file, std::uint64_t at,
                      std::span<const std::byte> index, const std::filesystem::path& path,
                      std::size_t alignment) {
  std::array<std::byte, kIndexCopyTailSize> tail{};
  // The tag's array has a ninth byte, its closing zero, which must not reach the tail: the length
  // starts at byte 8.
  std::copy_n(reinterpret_cast<const std::byte*>(kIndexCopyTag), 8, tail.data());
  PutLe64(tail.data() + 8, index.size());
  const auto hash = HashBytes(index.data(), index.size()).Bytes();
  std::copy(hash.begin(), hash.end(), tail.data() + 16);
  if (alignment == 0) {
    // The tail goes last, so a copy that fails to write returns before any tail vouches for it.
    if (Status s = WriteBytesAt(fs, file, at, index, path); !s.ok()) return s;
    return WriteBytesAt(fs, file, at + index.size(), tail, path);
  }
  // Whole units from aligned memory, the file then cut back to the tail's end.
  const std::size_t length = index.size() + tail.size();
  // With units of 4096, an index of 5000 bytes makes a length of 5032 and takes two units, 8192
  // bytes; the last argument of the write, at + length, is where the file must end.
  const LargeBuffer memory(PaddedToUnits(length, alignment));
  std::copy(index.begin(), index.end(), memory.data());
  std::copy(tail.begin(), tail.end(), memory.data() + index.size());
  if (!WriteWholeUnits(fs, file, at, memory.data(), length, alignment, at + length))
    return Status::Failure(fs.LastError(), path, "cannot write the file");
  return Status::Ok();
}

bool FindIndexCopyTail(platform::FileServices& fs, platform::FileHandle file, std::uint64_t size,
                       IndexCopyPlace* out) {
  // Also keeps the subtractions below from wrapping under zero.
  if (size < kIndexCopyTailSize + kShortestCopy) return false;
  std::array<std::byte, kIndexCopyTailSize> tail{};
  if (!fs.ReadAt(file, size - kIndexCopyTailSize, tail.data(), tail.size())) return false;
  if (!std::equal(tail.data(), tail.data() + 8, reinterpret_cast<const std::byte*>(kIndexCopyTag)))
    return false;
  const std::uint64_t length = GetLe64(tail.data() + 8);
  // Checked against the file before anything is read by it.
  if (length < kShortestCopy || length > size - kIndexCopyTailSize) return false;
  out->length = length;
  // The copy ends where the tail starts, so its start follows from the file's size and the length
  // alone.
  out->at = size - kIndexCopyTailSize - length;
  out->hash = Hash128::FromBytes(tail.data() + 16);
  return true;
}

bool IndexCopyMatches(platform::FileServices& fs, platform::FileHandle file,
                      const IndexCopyPlace& place) {
  Hasher hasher;
  return CopyOut(fs, file, place.at, place.length, &hasher) && hasher.Digest() == place.hash;
}

Status FindIndexCopy(platform::FileServices& fs, const std::filesystem::path& index_path,
                     FoundIndexCopy* out) {
  *out = FoundIndexCopy{};
  const std::filesystem::path base = RebuiltPathFor(index_path);
  // A path that gives no base name leaves nowhere to look, which counts as nothing found.
  if (base.empty()) return Status::Ok();
  // A number with no file does not end the search, as recovery files can be lost too and a later
  // one may still hold a copy.
  for (unsigned j = 1; j <= kMaxRecoveryCount; ++j) {
    const auto path = RecoveryPathFor(base, j);
    platform::FileKind kind;
    // Links are followed, so a link to a regular file counts; anything else is passed over before
    // it is opened.
    if (!fs.GetPathKind(path, platform::FollowLink::kYes, &kind) ||
        kind != platform::FileKind::kRegular)
      continue;
    IndexCopyPlace place;
    if (GoodCopyAt(fs, path, &place)) {
      *out = FoundIndexCopy{true, path, place};
      return Status::Ok();
    }
  }
  return Status::Ok();
}

Status CheckIndexNotCut(platform::FileServices& fs, const std::filesystem::path& index_path,
                        const SplitInfo& info, const IndexChecksums& sums) {
  if (sums.present) return Status::Ok();
  FoundIndexCopy found;
  // Returns either the search's failure or, with nothing found, its Ok: without a copy there is no
  // proof that the index was cut.
  if (Status s = FindIndexCopy(fs, index_path, &found); !s.ok() || !found.found) return s;
  SplitInfo copy;
  IndexChecksums copy_sums;
  // The search keeps no parsed index, so the copy is read again here. One that no longer reads, or
  // that gives other sizes, proves nothing about this index, which is then accepted.
  if (!ReadIndexCopy(found.recovery_path, found.place.at, found.place.length, &copy, &copy_sums, fs)
           .ok() ||
      copy.ullTotalSize != info.ullTotalSize || copy.ullBlockSize != info.ullBlockSize ||
      copy.ullBlockCount != info.ullBlockCount)
    return Status::Ok();
  return Status::Named(StatusKind::kInvalidData, index_path,
                       "the index has lost its checksum trailer, which a recovery file keeps");
}

Status ReadSetIndex(platform::FileServices& fs, const std::filesystem::path& index_path,
                    SplitInfo* info, IndexChecksums* sums) {
  if (Status s = ReadIndexFile(index_path, info, sums, fs); !s.ok()) return s;
  // The plan and checksums are already stored when this refuses, so callers may use them only
  // after Ok.
  return CheckIndexNotCut(fs, index_path, *info, *sums);
}

Status RestoreIndex(platform::FileServices& fs, const std::filesystem::path& index_path,
                    const RepairSetOptions& options, std::filesystem::path* from) {
  return GuardedRun(index_path, "the index's repair", [&]() -> Status {
    // Taken before anything is looked at and held until the lambda returns, so the search, the
    // copy and the rename all run under one lock.
    SetLock lock(fs, RebuiltPathFor(index_path));
    if (Status s = lock.Take(nullptr, options.wait_for_set); !s.ok()) return s;
    if (Status s = FinishCommit(fs, index_path); !s.ok()) return s;
    FoundIndexCopy found;
    if (Status s = FindIndexCopy(fs, index_path, &found); !s.ok()) return s;
    if (!found.found) {
      return Status::Named(StatusKind::kInvalidData, index_path,
                           "no recovery file holds a sound copy of the index");
    }
    // Both refusals come before the temporary file is created, so a refused path gets no new file
    // beside it.
    if (Status s = RefuseFolderAt(fs, index_path, "a folder stands where the index belongs");
        !s.ok())
      return s;
    // A FIFO or device there is the user's, never a lost index to replace.
    if (platform::FileKind kind; fs.GetPathKind(index_path, platform::FollowLink::kNo, &kind) &&
                                 kind != platform::FileKind::kMissing &&
                                 kind != platform::FileKind::kRegular &&
                                 kind != platform::FileKind::kLink)
      return Status::Named(StatusKind::kNotRegularFile, index_path,
                           "something other than a file stands where the index belongs");
    platform::ScopedFile source(fs, fs.OpenForRead(found.recovery_path));
    if (!source.valid())
      return Status::Failure(fs.LastError(), found.recovery_path, "cannot open the recovery file");
    TemporaryFile temp(fs, TemporaryPathFor(index_path));
    // The index may be gone, so the recovery file's handle is what the permissions are worked out
    // from.
    if (!temp.Create(SetPermissions(fs, source.get())))
      return Status::Failure(fs.LastError(), index_path, "cannot create the index file");
    Hasher hasher;
    if (!CopyOut(fs, source.get(), found.place.at, found.place.length, &hasher, temp.get()))
      return Status::Failure(fs.LastError(), index_path, "cannot copy the index");
    // The search checked this hash through a handle it has since closed; the digest here covers
    // the bytes that went into the temporary file.
    if (hasher.Digest() != found.place.hash) {
      return Status::Named(StatusKind::kChecksum, found.recovery_path,
                           "the copy of the index changed while it was read");
    }
    // Read back as any index is read before it takes the index's name.
    {
      // Only whether the file reads matters; both results are dropped.
      SplitInfo check;
      IndexChecksums check_sums;
      if (Status s = ReadIndexFileAsItStands(temp.path(), &check, &check_sums, fs); !s.ok())
        return s.Retold(index_path, "the index written from the copy does not read back");
    }
    // The data must reach the disk before the rename, or a power loss could leave the index's name
    // on a file without its contents.
    if (options.durable && !fs.SyncData(temp.get()))
      return Status::Failure(fs.LastError(), index_path, "cannot write the index to the disk");
    if (!temp.Rename(index_path))
      return Status::Failure(fs.LastError(), index_path, "cannot give the index its name");
    // The rename is an entry in the folder, which needs its own sync. If that fails, the index
    // already has its name, yet the call reports failure and leaves *from unset.
    const std::filesystem::path folder = NamedFolderOf(index_path);
    if (options.durable && !fs.SyncFolder(folder))
      return Status::Failure(fs.LastError(), folder, "cannot write the folder to the disk");
    *from = found.recovery_path;
    return Status::Ok();
  });
}

}  // namespace karve
