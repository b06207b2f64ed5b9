// The recovery files of a set on the disk: written beside a split's parts
// as they pass, checked against the index, and read or rewritten by a
// repair. The code itself is engine/recovery_code.h; this is its files.
//
// Builds without the coder (RecoveryAvailable() false) still check recovery
// files and say whether a set could be repaired; writing and rebuilding
// fail there with ErrorInvalidData(), "not available in this build".
#ifndef KARVE_ENGINE_RECOVERY_RECOVERY_FILES_H_
#define KARVE_ENGINE_RECOVERY_RECOVERY_FILES_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/index/index_checksums.h"
#include "engine/io/part_check.h"
#include "engine/io/write_bytes.h"
#include "engine/progress_observer.h"
#include "engine/recovery/recovery_code.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "platform/file_services.h"
#include "engine/io/window_copy.h"

namespace karve {

// What a split asked for a count of recovery files it cannot have fails with.
inline constexpr char kTooManyRecoveryFilesText[] =
    "the split cannot have this many recovery files";

// The recovery files of one split as it writes its parts: fed the parts'
// bytes in order, as they lie on the disk (the sink), it codes them into
// `files` (open, of the plan's recovery file size), and at the end gives
// their hashes. Feeding cannot fail on the spot: the first failure is kept
// and Finish returns it.
class SplitRecovery final : public ByteSink {
 public:
  // The plan's numbers and `count` recovery files; `paths` name them for
  // failures; they may take writes around the cache only where
  // WritesAroundCache says so. Fails when the coder is not built in or
  // cannot plan the set.
  static Status Start(const SplitInfo& info, unsigned count, platform::FileServices& fs,
                      std::vector<platform::FileHandle> files,
                      std::vector<std::filesystem::path> paths,
                      std::unique_ptr<SplitRecovery>* out);
  ~SplitRecovery() override;

  // Whether the recovery files of this plan can be written around the cache:
  // each byte written once, in order, from memory aligned for any unit such
  // a file takes. Where they are coded in place, they are read back as they
  // are written, and through the cache that costs little.
  static bool WritesAroundCache(const SplitInfo& info, unsigned count);

  void Update(const std::byte* data, std::size_t length) override;
  // After the last part: codes what is held and stores every recovery file's
  // hash and the plan in *plan. A file written once, in order, has the hash
  // of the bytes written; one coded in place is read back for it.
  Status Finish(RecoveryPlan* plan);

  // What the split's recovery files measure for these numbers; fails
  // (ErrorInvalidData()) for a count or size no split can have.
  static Status FileSizeFor(const SplitInfo& info, unsigned count, std::uint64_t* size);

  struct State;

 private:
  explicit SplitRecovery(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One recovery file as a check found it.
using RecoveryFileProblem = SetFileProblem;

struct RecoveryCheck {
  unsigned files = 0;                         // the index's recovery count
  std::vector<RecoveryFileProblem> problems;  // in file order
  std::vector<RecoveryFileProblem> past_end;  // sound, with bytes past their end
  bool ok() const { return problems.empty(); }
};

// Checks the recovery files the index of `info` names: there, long enough,
// and (with `compare`) matching their hashes. Like CheckParts, a bad file is
// a finding, not a failure; only a stop (ErrorCancelled()) fails.
Status CheckRecoveryFiles(const SplitInfo& info, bool compare, RecoveryCheck* out,
                          ProgressObserver* progress, platform::FileServices& fs);

// Whether the files found missing or damaged can be rebuilt: each lost part
// costs its group one shard, each lost recovery file every group one.
struct SetDamage {
  std::uint64_t damaged = 0;      // parts and recovery files
  std::uint64_t worst_group = 0;  // the group that lost most shards (0-based)
  std::uint64_t worst_lost = 0;   // the shards it lost
  std::uint64_t groups_over = 0;  // groups that lost more than N
  std::uint64_t more_needed = 0;  // recovery files a repair would need more
  bool repairable = false;        // false also for a set without recovery files
  bool any() const { return damaged != 0; }
};
SetDamage AssessDamage(const SplitInfo& info, const PartCheck& parts,
                       const RecoveryCheck& recovery);

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_RECOVERY_FILES_H_
