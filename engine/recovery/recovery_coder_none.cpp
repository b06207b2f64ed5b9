// The coder of a build without ISA-L: recovery files are still checked and
// a set's damage assessed (recovery_code.cpp, recovery_files.cpp), but
// nothing is coded and nothing rebuilt.
#include "engine/recovery/recovery_code.h"

#include "platform/file_services.h"

namespace karve {

// SplitRecovery::Start asks this before it sets up any encoder.
bool RecoveryAvailable() { return false; }

// Empty, but defined, so that the destructors below can destroy a pointer to it.
struct RecoveryEncoder::State {};

// No state is created, and no method here looks at any.
RecoveryEncoder::RecoveryEncoder(const RecoveryLayout&, RecoveryFileIo&, std::size_t) {}
RecoveryEncoder::~RecoveryEncoder() = default;

// Refuses even an empty piece, unlike the ISA-L coder.
Status RecoveryEncoder::Feed(std::uint64_t, std::uint64_t, std::span<const std::byte>) {
  return Status::Named(StatusKind::kInvalidData, {}, kNoRecoveryWriteText);
}

Status RecoveryEncoder::Finish() {
  return Status::Named(StatusKind::kInvalidData, {}, kNoRecoveryWriteText);
}

bool RecoveryEncoder::InPlace() const { return false; }

// Fails before looking at the shards, so even an undamaged set gets this error.
Status RepairShards(const RecoveryLayout&, const ShardPresence&, PartIo&, RecoveryFileIo&,
                    const RepairOptions&) {
  return Status::Named(StatusKind::kInvalidData, {}, kNoRecoveryRebuildText);
}

struct GroupRebuild::State {};

GroupRebuild::GroupRebuild() = default;
GroupRebuild::~GroupRebuild() = default;

// Leaves the output pointer untouched, so callers get no GroupRebuild to work with.
Status GroupRebuild::Start(const RecoveryLayout&, std::uint64_t, const std::vector<unsigned>&,
                           const std::vector<unsigned>&, std::unique_ptr<GroupRebuild>*,
                           std::size_t) {
  return Status::Named(StatusKind::kInvalidData, {}, kNoRecoveryRebuildText);
}

// Bytes are dropped; the failure is reported by Start and Finish.
void GroupRebuild::AddPart(unsigned, std::uint64_t, std::span<const std::byte>) {}

Status GroupRebuild::Finish(RecoveryFileIo&) {
  return Status::Named(StatusKind::kInvalidData, {}, kNoRecoveryRebuildText);
}

// An empty view, whichever part is asked for.
std::span<const std::byte> GroupRebuild::Part(std::size_t) const { return {}; }

}  // namespace karve
