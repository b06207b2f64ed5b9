// What the rebuilds of lost files share: the set's present parts and sound
// recovery files as the coder reads them, where rebuilt files are written,
// and which shards a check's findings leave. Used by repair_set,
// rebuilt_parts, rebuild_as_copied and rebuild_into_output alone.
#ifndef KARVE_ENGINE_RECOVERY_REBUILD_IO_H_
#define KARVE_ENGINE_RECOVERY_REBUILD_IO_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>

#include "engine/index/split_plan.h"
#include "engine/io/part_check.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// A rebuild asked of a build without the recovery coder.
Status NoRebuildInThisBuild(const SplitInfo& info);

// The layout the index's recovery plan gives, or ErrorInvalidData() about
// the index when its numbers do not fit one.
Status LayoutOf(const SplitInfo& info, RecoveryLayout* layout);

// Where part `part` (from 0) of the set is.
std::filesystem::path PartPath(platform::FileServices& fs, const SplitInfo& info,
                               std::uint64_t part);

// The shards a check's findings leave: every part and recovery file but
// those with a problem.
ShardPresence PresenceOf(const RecoveryLayout& layout, const PartCheck& parts,
                         const RecoveryCheck& recovery);

// The present parts of the set, opened when first read; only one group's
// stay open, so no set has more files open than a group has parts.
class PartReader {
 public:
  PartReader(const SplitInfo& info, const RecoveryLayout& layout, platform::FileServices& fs)
      : info_(info), layout_(layout), fs_(fs) {}
  Status Read(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out);

 private:
  const SplitInfo& info_;
  const RecoveryLayout& layout_;
  platform::FileServices& fs_;
  std::uint64_t group_ = ~std::uint64_t{0};
  std::map<std::uint64_t, platform::ScopedFile> open_;
};

// The recovery files that are good, opened for reading.
class RecoveryReader final : public RecoveryFileIo {
 public:
  RecoveryReader(const SplitInfo& info, platform::FileServices& fs) : info_(info), fs_(fs) {}
  platform::FileServices& fs() { return fs_; }
  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    return Read(file, offset, out);
  }
  Status WriteRecovery(unsigned, std::uint64_t, std::span<const std::byte>) override {
    return Status::Named(StatusKind::kInvalidData, {}, "no recovery file is written");
  }
  Status Read(unsigned file, std::uint64_t offset, std::span<std::byte> out);

 private:
  const SplitInfo& info_;
  platform::FileServices& fs_;
  std::map<unsigned, platform::ScopedFile> open_;
};

// Where a rebuilt part or recovery file is written, and the name a failure
// gives.
struct WriteTarget {
  platform::FileHandle file;
  const std::filesystem::path* path = nullptr;
};

// The set's present files read, the rebuilt ones written to their targets.
class InPlaceIo final : public PartIo, public RecoveryFileIo {
 public:
  InPlaceIo(PartReader& parts, RecoveryReader& recovery,
            std::map<std::uint64_t, WriteTarget> out_parts,
            std::map<unsigned, WriteTarget> out_recovery, platform::FileServices& fs)
      : parts_(parts),
        recovery_(recovery),
        out_parts_(std::move(out_parts)),
        out_recovery_(std::move(out_recovery)),
        fs_(fs) {}
  Status ReadPart(std::uint64_t part, std::uint64_t offset, std::span<std::byte> out) override {
    return parts_.Read(part, offset, out);
  }
  Status WritePart(std::uint64_t part, std::uint64_t offset,
                   std::span<const std::byte> data) override {
    const auto t = out_parts_.find(part);
    if (t == out_parts_.end())
      return Status::Named(StatusKind::kInvalidData, {}, "a part the repair does not rebuild");
    return WriteBytesAt(fs_, t->second.file, offset, data, *t->second.path);
  }
  Status ReadRecovery(unsigned file, std::uint64_t offset, std::span<std::byte> out) override {
    return recovery_.Read(file, offset, out);
  }
  Status WriteRecovery(unsigned file, std::uint64_t offset,
                       std::span<const std::byte> data) override {
    const auto t = out_recovery_.find(file);
    if (t == out_recovery_.end())
      return Status::Named(StatusKind::kInvalidData, {},
                           "a recovery file the repair does not rebuild");
    return WriteBytesAt(fs_, t->second.file, offset, data, *t->second.path);
  }

 private:
  PartReader& parts_;
  RecoveryReader& recovery_;
  std::map<std::uint64_t, WriteTarget> out_parts_;
  std::map<unsigned, WriteTarget> out_recovery_;
  platform::FileServices& fs_;
};

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_REBUILD_IO_H_
