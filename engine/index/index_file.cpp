#include "engine/index/index_file.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/index/little_endian.h"

namespace karve {
namespace {

std::byte* PutHash(std::byte* out, const Hash128& h) {
  const auto bytes = h.Bytes();
  return std::copy(bytes.begin(), bytes.end(), out);
}

constexpr std::uint32_t kTrailerVersion = 1;
constexpr std::uint32_t kRecoveryTrailerVersion = 2;
constexpr std::uint32_t kAlgorithmXxh3_128 = 1;
// Version 2's section after the file hash: N, group capacity, file size.
constexpr std::uint64_t kRecoveryHeadSize = 16;

// The length a whole index with a trailer has for the numbers in its first
// 24 bytes; 0 when they call for no trailer that could be written.
std::uint64_t TrailerIndexSizeFor(const SplitInfo& head) {
  if (head.ullBlockSize == 0) return 0;
  const std::uint64_t n = BlockCountFor(head.ullTotalSize, head.ullBlockSize);
  if (n > kMaxPartCount) return 0;
  return kIndexFileSize + kTrailerFixedSize + 16 * n;
}

// Where the part hashes start in an index with a trailer.
constexpr std::uint64_t kPartHashesAt = kIndexFileSize + 24;

// The recovery count a version 2 index of `size` bytes has for the numbers in
// its head, from its length alone; 0 when no such index has this length.
unsigned RecoveryCountForSize(const SplitInfo& head, std::uint64_t size) {
  const std::uint64_t plain = TrailerIndexSizeFor(head);
  if (plain == 0 || size < plain + kRecoveryHeadSize + 16) return 0;
  const std::uint64_t extra = size - plain - kRecoveryHeadSize;
  if (extra % 16 != 0 || extra / 16 >= kMaxShardsPerGroup) return 0;
  return static_cast<unsigned>(extra / 16);
}

// How much of an index the trailer's check reads at a time.
constexpr std::uint64_t kCheckChunk = std::uint64_t{256} << 10;

// Where the decoder takes an index's bytes from: a file, or bytes in memory.
class IndexBytes {
 public:
  virtual ~IndexBytes() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `length` bytes from `offset`; the caller stays within size().
  virtual Status Read(std::uint64_t offset, std::byte* out, std::size_t length) = 0;
  // The `count` part hashes from kPartHashesAt on, once the decoder has
  // checked them.
  virtual PartHashes PartHashesAt(std::uint64_t count) = 0;
};

class MemoryBytes final : public IndexBytes {
 public:
  MemoryBytes(const std::byte* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Status Read(std::uint64_t offset, std::byte* out, std::size_t length) override {
    std::copy(data_ + offset, data_ + offset + length, out);
    return Status::Ok();
  }
  // Bytes in memory already hold every hash, so holding them again is no
  // more than the caller gave.
  PartHashes PartHashesAt(std::uint64_t count) override {
    std::vector<Hash128> held;
    held.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t k = 0; k < count; ++k)
      held.push_back(Hash128::FromBytes(data_ + kPartHashesAt + 16 * k));
    return PartHashes(std::move(held));
  }

 private:
  const std::byte* data_;
  std::size_t size_;
};

// An index file held open: read by the decoder, then by the checksums of the
// plan it was read into, which leave their part hashes in it.
class OpenIndex final {
 public:
  // `base`: where the index starts in the file (a copy kept in another file).
  OpenIndex(platform::FileServices& fs, platform::ScopedFile file, std::filesystem::path path,
            std::uint64_t base = 0)
      : fs_(fs), file_(std::move(file)), path_(std::move(path)), base_(base) {}
  Status ReadAt(std::uint64_t offset, std::byte* out, std::size_t length) const {
    if (!fs_.ReadAt(file_.get(), base_ + offset, out, length))
      return Status::Failure(fs_.LastError(), path_, "cannot read the index file");
    return Status::Ok();
  }

 private:
  platform::FileServices& fs_;
  platform::ScopedFile file_;
  const std::filesystem::path path_;
  const std::uint64_t base_;
};

// The part hashes of an open index, read a run of them at a time: a revert
// asks for each in turn, and one read per part would be a call per part that
// the copy does not need. The run held is small, whatever the count.
class IndexHashes final : public PartHashes::Source {
 public:
  IndexHashes(std::shared_ptr<const OpenIndex> index, std::uint64_t count)
      : index_(std::move(index)), count_(count) {}
  Status Read(std::uint64_t k, Hash128* out) const override {
    std::lock_guard<std::mutex> hold(lock_);
    if (k < first_ || k - first_ >= held_) {
      const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(count_ - k, kRun));
      if (!bytes_) bytes_ = std::make_unique<std::byte[]>(16 * kRun);
      held_ = 0;
      if (Status s = index_->ReadAt(kPartHashesAt + 16 * k, bytes_.get(), 16 * run); !s.ok())
        return s;
      first_ = k;
      held_ = run;
    }
    *out = Hash128::FromBytes(bytes_.get() + 16 * (k - first_));
    return Status::Ok();
  }

 private:
  static constexpr std::size_t kRun = 4096;
  std::shared_ptr<const OpenIndex> index_;
  const std::uint64_t count_;
  mutable std::mutex lock_;
  mutable std::unique_ptr<std::byte[]> bytes_;
  mutable std::uint64_t first_ = 0;
  mutable std::size_t held_ = 0;
};

class FileBytes final : public IndexBytes {
 public:
  FileBytes(std::shared_ptr<const OpenIndex> index, std::uint64_t size)
      : index_(std::move(index)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  Status Read(std::uint64_t offset, std::byte* out, std::size_t length) override {
    return index_->ReadAt(offset, out, length);
  }
  PartHashes PartHashesAt(std::uint64_t count) override {
    return PartHashes(std::make_shared<IndexHashes>(index_, count), count);
  }

 private:
  std::shared_ptr<const OpenIndex> index_;
  std::uint64_t size_;
};

Status Refused(const std::filesystem::path& subject, const char* what) {
  return Status::Named(StatusKind::kInvalidData, subject, what);
}

// The trailer's own check covers every byte before it. They are read and
// hashed a chunk at a time, so the index's length never sets how much memory
// this takes.
Status CheckTrailer(IndexBytes& in, const std::filesystem::path& subject) {
  const std::uint64_t covered = in.size() - 16;
  std::vector<std::byte> buffer(static_cast<std::size_t>(std::min(covered, kCheckChunk)));
  Hasher hasher;
  for (std::uint64_t at = 0; at < covered;) {
    const auto chunk = static_cast<std::size_t>(std::min(covered - at, kCheckChunk));
    if (Status s = in.Read(at, buffer.data(), chunk); !s.ok()) return s;
    hasher.Update(buffer.data(), chunk);
    at += chunk;
  }
  std::array<std::byte, 16> check{};
  if (Status s = in.Read(covered, check.data(), check.size()); !s.ok()) return s;
  if (hasher.Digest() != Hash128::FromBytes(check.data()))
    return Refused(subject, "the index's checksum trailer fails its own check");
  return Status::Ok();
}

// What the first bytes say of the index's shape: its numbers, whether a
// trailer's tag follows them, and which trailer lengths its size matches.
struct IndexHead {
  std::array<std::byte, kPartHashesAt> start{};
  std::size_t first = 0;  // bytes of `start` the file holds
  SplitInfo read;
  bool has_tag = false;
  unsigned recovery_count = 0;
  bool plain_length = false;
  bool recovery_length = false;

  const std::byte* trailer() const { return start.data() + kIndexFileSize; }
};

// The head and the trailer's fixed start: only an index whose size matches
// what its own numbers call for is read on.
Status ReadHead(IndexBytes& in, IndexHead* head) {
  const std::uint64_t size = in.size();
  head->first = static_cast<std::size_t>(std::min<std::uint64_t>(size, head->start.size()));
  if (Status s = in.Read(0, head->start.data(), head->first); !s.ok()) return s;
  SplitInfo& read = head->read;
  read.ullTotalSize = GetLe64(head->start.data());
  read.ullBlockSize = GetLe64(head->start.data() + 8);
  read.ullBlockCount = GetLe64(head->start.data() + 16);
  const std::byte* t = head->trailer();
  head->has_tag = head->first >= kIndexFileSize + 8 &&
                  std::equal(t, t + 8, reinterpret_cast<const std::byte*>(kTrailerMagic));
  head->recovery_count = RecoveryCountForSize(read, size);
  head->plain_length = size > kIndexFileSize && size == TrailerIndexSizeFor(read);
  // Version 2's length fits many N, so it counts as a trailer's only with
  // the version and algorithm of one.
  head->recovery_length = head->recovery_count != 0 && head->first == head->start.size() &&
                          GetLe32(t + 8) == kRecoveryTrailerVersion &&
                          GetLe32(t + 12) == kAlgorithmXxh3_128;
  return Status::Ok();
}

// The recovery files' section after the file's hash, at `at`: at most 255
// hashes, held in memory.
Status DecodeRecoverySection(IndexBytes& in, const std::filesystem::path& subject,
                             const IndexHead& head, std::uint64_t n, std::uint64_t at,
                             RecoveryPlan* plan) {
  std::vector<std::byte> section(
      static_cast<std::size_t>(kRecoveryHeadSize + 16 * head.recovery_count));
  if (Status s = in.Read(at, section.data(), section.size()); !s.ok()) return s;
  plan->count = GetLe32(section.data());
  plan->group_capacity = GetLe32(section.data() + 4);
  plan->file_size = GetLe64(section.data() + 8);
  std::uint64_t file_size = 0;
  if (plan->count != head.recovery_count ||
      plan->group_capacity != kMaxShardsPerGroup - plan->count || n == 0 ||
      !RecoveryFileSizeFor(n, head.read.ullBlockSize, plan->count, &file_size) ||
      plan->file_size != file_size) {
    return Refused(subject, "the index's recovery plan does not fit its numbers");
  }
  for (unsigned j = 0; j < plan->count; ++j)
    plan->hashes.push_back(Hash128::FromBytes(section.data() + kRecoveryHeadSize + 16 * j));
  return Status::Ok();
}

// A tagged trailer: its count matches the numbers and the size matches the
// count, so what follows is only ever as long as the trailer they call for.
Status DecodeTrailer(IndexBytes& in, const std::filesystem::path& subject, const IndexHead& head,
                     IndexChecksums* sums) {
  const std::byte* t = head.trailer();
  const SplitInfo& read = head.read;
  const std::uint64_t n = GetLe64(t + 16);
  const std::uint32_t version = GetLe32(t + 8);
  const bool fits = version == kTrailerVersion           ? head.plain_length
                    : version == kRecoveryTrailerVersion ? head.recovery_length
                                                         : false;
  if (!fits || GetLe32(t + 12) != kAlgorithmXxh3_128 ||
      n != BlockCountFor(read.ullTotalSize, read.ullBlockSize)) {
    return Refused(subject, "the index's checksum trailer does not fit its numbers");
  }
  // No split makes blocks smaller than MIN_BLOCK_SIZE, so a file of this
  // size has no more parts than that block gives it: a count past that is
  // crafted, and refused before anything more is read.
  if (n > BlockCountFor(read.ullTotalSize, MIN_BLOCK_SIZE))
    return Refused(subject, "the index lists more parts than a file of its size is split into");
  if (Status s = CheckTrailer(in, subject); !s.ok()) return s;
  const std::uint64_t file_at = kPartHashesAt + 16 * n;
  std::array<std::byte, 16> file{};
  if (Status s = in.Read(file_at, file.data(), file.size()); !s.ok()) return s;
  if (version == kRecoveryTrailerVersion) {
    if (Status s = DecodeRecoverySection(in, subject, head, n, file_at + 16, &sums->recovery);
        !s.ok())
      return s;
  }
  sums->present = true;
  sums->parts = in.PartHashesAt(n);
  sums->file = Hash128::FromBytes(file.data());
  return Status::Ok();
}

// The decoder. Every rule of the 24 bytes and of the trailer is here; on
// success it stores the numbers in *info and the checksums in *sums (their
// paths left as they were), and nothing else.
Status Decode(IndexBytes& in, const std::filesystem::path& subject, SplitInfo* info,
              IndexChecksums* sums) {
  if (in.size() < kIndexFileSize) {
    return Status::Named(StatusKind::kShortFile, subject,
                         "the index file is shorter than 24 bytes");
  }
  IndexHead head;
  if (Status s = ReadHead(in, &head); !s.ok()) return s;
  IndexChecksums read_sums;
  if (head.has_tag) {
    if (Status s = DecodeTrailer(in, subject, head, &read_sums); !s.ok()) return s;
  } else if (head.plain_length || head.recovery_length) {
    // Exactly a trailer's length but no tag: a trailer whose tag was damaged,
    // not an old index with bytes after it. Read as 24 bytes it would turn
    // the checksums off without a word.
    return Refused(subject, "the index's checksum trailer has lost its tag");
  } else if (in.size() != kIndexFileSize) {
    // An index without checksums is exactly 24 bytes, and one with them is
    // 24 bytes and a tagged trailer: anything else is an index cut short or
    // run together with other bytes, whose checksums would be lost unseen.
    return Refused(subject, "the index is longer than 24 bytes but holds no checksum trailer");
  }
  info->ullTotalSize = head.read.ullTotalSize;
  info->ullBlockSize = head.read.ullBlockSize;
  info->ullBlockCount = head.read.ullBlockCount;
  sums->present = read_sums.present;
  sums->parts = std::move(read_sums.parts);
  sums->file = read_sums.file;
  sums->recovery = std::move(read_sums.recovery);
  sums->committing = false;
  return Status::Ok();
}

}  // namespace

Status EncodeIndexFile(const SplitInfo& info, const IndexChecksums& sums,
                       std::vector<std::byte>* out) {
  const std::uint64_t n = sums.present ? sums.parts.size() : 0;
  const RecoveryPlan& plan = sums.recovery;
  if (sums.present && plan.hashes.size() < plan.count)
    return Status::Named(StatusKind::kInvalidData, sums.index_path,
                         "the recovery files' checksums are fewer than their count");
  const std::uint64_t recovery =
      sums.present && plan.count != 0 ? kRecoveryHeadSize + 16 * plan.count : 0;
  std::vector<std::byte> bytes(
      sums.present
          ? static_cast<std::size_t>(kIndexFileSize + kTrailerFixedSize + 16 * n + recovery)
          : kIndexFileSize);
  PutLe64(bytes.data(), info.ullTotalSize);
  PutLe64(bytes.data() + 8, info.ullBlockSize);
  PutLe64(bytes.data() + 16, info.ullBlockCount);
  if (sums.present) {
    std::byte* p = bytes.data() + kIndexFileSize;
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::byte>(kTrailerMagic[i]);
    PutLe32(p + 8, recovery != 0 ? kRecoveryTrailerVersion : kTrailerVersion);
    PutLe32(p + 12, kAlgorithmXxh3_128);
    PutLe64(p + 16, n);
    p += 24;
    for (std::uint64_t k = 0; k < n; ++k) {
      Hash128 h;
      if (Status s = sums.parts.Get(k, &h); !s.ok()) return s;
      p = PutHash(p, h);
    }
    p = PutHash(p, sums.file);
    if (recovery != 0) {
      PutLe32(p, plan.count);
      PutLe32(p + 4, plan.group_capacity);
      PutLe64(p + 8, plan.file_size);
      p += kRecoveryHeadSize;
      for (unsigned j = 0; j < plan.count; ++j) p = PutHash(p, plan.hashes[j]);
    }
    PutHash(p, HashBytes(bytes.data(), static_cast<std::size_t>(p - bytes.data())));
  }
  *out = std::move(bytes);
  return Status::Ok();
}

Status DecodeIndexFile(const std::byte* data, std::size_t size, SplitInfo* info,
                       IndexChecksums* sums) {
  MemoryBytes bytes(data, size);
  return Decode(bytes, {}, info, sums);
}

Status ReadIndexFile(std::filesystem::path index_path, SplitInfo* info, IndexChecksums* sums,
                     platform::FileServices& fs) {
  // Past the commit point the record is the set's index; before it (cut
  // short, or written by no commit: no trailer) the index still is.
  SplitInfo committed;
  IndexChecksums committed_sums;
  const Status s =
      ReadIndexFileAsItStands(CommitRecordPathFor(index_path), &committed, &committed_sums, fs);
  if (s.ok() && committed_sums.present) {
    committed_sums.committing = true;
    committed.strFilePath = RebuiltPathFor(index_path);
    committed_sums.index_path = std::move(index_path);
    *info = std::move(committed);
    *sums = std::move(committed_sums);
    return Status::Ok();
  }
  // A record that cannot be read for now (no permission, no regular file)
  // leaves unknown which set stands.
  if (!s.ok() && !s.IsNotFound() && !s.IsDamaged() && !s.IsShortFile()) return s;
  return ReadIndexFileAsItStands(std::move(index_path), info, sums, fs);
}

Status ReadIndexFileAsItStands(std::filesystem::path index_path, SplitInfo* info,
                               IndexChecksums* sums, platform::FileServices& fs) {
  platform::ScopedFile file(fs, fs.OpenForRead(index_path));
  std::uint64_t size = 0;
  if (!file.valid() || !fs.GetSize(file.get(), &size))
    return Status::Failure(fs.LastError(), index_path, "cannot open the index file");
  // Closed on the way out, unless the checksums read keep it for their part
  // hashes.
  FileBytes bytes(std::make_shared<const OpenIndex>(fs, std::move(file), index_path), size);
  SplitInfo read;
  IndexChecksums read_sums;
  if (Status s = Decode(bytes, index_path, &read, &read_sums); !s.ok()) return s;
  read.strFilePath = RebuiltPathFor(index_path);
  read_sums.index_path = std::move(index_path);
  *info = std::move(read);
  *sums = std::move(read_sums);
  return Status::Ok();
}

Status ReadIndexCopy(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                     SplitInfo* info, IndexChecksums* sums, platform::FileServices& fs) {
  platform::ScopedFile file(fs, fs.OpenForRead(path));
  std::uint64_t size = 0;
  if (!file.valid() || !fs.GetSize(file.get(), &size))
    return Status::Failure(fs.LastError(), path, "cannot open the file");
  if (offset > size || length > size - offset)
    return Refused(path, "the index kept in the file runs past its end");
  FileBytes bytes(std::make_shared<const OpenIndex>(fs, std::move(file), path, offset), length);
  // The decoder stores only on success: the paths are left as they were.
  return Decode(bytes, path, info, sums);
}

}  // namespace karve
