// Rebuilding a set's lost files from its recovery files: in place (repair),
// or into a revert's output on the fly, leaving the set as it is.
//
// Every rebuilt byte is checked against the index before it counts: a part
// against its hash, a recovery file against its own. Memory stays bounded
// by the coder's budget plus a copy buffer, whatever the block size.
#ifndef KARVE_ENGINE_RECOVERY_REPAIR_SET_H_
#define KARVE_ENGINE_RECOVERY_REPAIR_SET_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "engine/io/copy_loop.h"
#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/io/part_check.h"
#include "engine/io/temporary_file.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/recovery_files.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// The words for a set that cannot be repaired: "4 damaged in one group, 1
// more recovery file would be needed: not repairable".
std::string NotRepairableText(const SetDamage& damage);

// What stops a repair of these findings before it starts, though the set
// could be rebuilt: a folder where a rebuilt file belongs. Ok when nothing.
Status RepairBlocker(platform::FileServices& fs, const PartCheck& parts,
                     const RecoveryCheck& recovery);

// Rebuilds, for the findings of a full check (CheckParts with checksums,
// CheckRecoveryFiles with compare), every missing or damaged part and
// recovery file: each under its temporary name, checked against the index,
// synced, then given its name. When the set cannot be repaired, fails with
// ErrorInvalidData() before anything is touched, as it does when
// RepairBlocker() says no. A rebuilt file that does not match the index
// (its hash in the index was never its own) stays out while the others
// take their places, and the run fails naming it. *rebuilt lists the files
// given their names, in order, also when the run fails. Holds the set's
// lock (engine/io/set_lock.h) for the run; a caller that checked the set
// should hold it from before the check, as a set replaced meanwhile fails
// with ErrorChanged().
Status RepairSet(const SplitInfo& info, const PartCheck& parts, const RecoveryCheck& recovery,
                 ProgressObserver* progress, platform::FileServices& fs,
                 const WriteOptions& options, std::vector<std::filesystem::path>* rebuilt);

// For a revert: fills `output` (open for reading and writing, with the
// file's length) with the file, copying each good part and rebuilding the
// others from the recovery files into their places. Parts and recovery files
// are only read. *rebuilt gets the numbers of the parts rebuilt.
Status RebuildIntoOutput(const SplitInfo& info, platform::FileHandle output,
                         const std::filesystem::path& output_path, ProgressCount& run,
                         platform::FileServices& fs, std::vector<std::int32_t>* rebuilt);

// For a revert that copies the parts it has: rebuilds each lost part from
// the bytes of its group's other parts as the copies hand them to this sink,
// and from the recovery files, so that no part is read twice. The copies
// hand the sink every byte of the present parts it copies, in order, on one
// thread. The revert calls BeforePart for every part in order; once a part
// that EndsGroup has been handed over whole, FinishGroup.
//
// A group whose lost parts would not fit the coder's budget whole (large
// blocks) is copied by CopyGroup instead, stripe by stripe across its parts
// as the coder reads them, each stripe written into the output as it is
// read.
class RebuildAsCopied final : public ByteSink {
 public:
  // *out stays null where the findings do not suit (damage beyond repair,
  // a check that listed not every part): RebuildIntoOutput then does the rebuild, and says why one
  // cannot be made. `lost` is a check of every part, without checksums.
  static Status Plan(const SplitInfo& info, const PartCheck& lost, platform::FileServices& fs,
                     std::unique_ptr<RebuildAsCopied>* out);
  ~RebuildAsCopied() override;

  bool Lost(std::uint64_t part) const { return lost_[part]; }  // 0-based
  bool EndsGroup(std::uint64_t part) const;
  // Starts the rebuild of the part's group when the part is its first.
  Status BeforePart(std::uint64_t part);
  // Every byte handed over goes on to `next` (a part's hash) too. Set
  // before the first copy.
  void HandOnTo(ByteSink* next) { next_ = next; }
  void Update(const std::byte* data, std::size_t length) override;
  // True when the part is the first of a group that CopyGroup copies.
  bool CopiesGroup(std::uint64_t part) const;
  // Copies the group that starts at `part` into `output` and rebuilds its
  // lost parts there, every byte counted in `run` as it is written and every
  // part checked against the index; *parts gets the group's part count. A part that was there but
  // could not be read or did not match sets *damaged: a rebuild that takes
  // such parts as lost too can still make up for it.
  Status CopyGroup(std::uint64_t part, platform::FileHandle output,
                   const std::filesystem::path& output_path, ProgressCount& run,
                   std::vector<std::int32_t>* rebuilt, std::uint64_t* parts, bool* damaged);
  // Reads the group's recovery shards, writes each rebuilt part into its
  // place in `output` and checks it against the index, counting it in
  // `run`; *rebuilt gets its number.
  Status FinishGroup(std::uint64_t part, platform::FileHandle output,
                     const std::filesystem::path& output_path, ProgressCount& run,
                     std::vector<std::int32_t>* rebuilt);

 private:
  struct State;
  explicit RebuildAsCopied(std::unique_ptr<State> state);
  // The first part from `part` on that the copies hand over.
  std::uint64_t NextCopied(std::uint64_t part) const;
  std::unique_ptr<State> state_;
  std::vector<bool> lost_;
  // The reading thread's: the part and byte it is handed next.
  std::uint64_t part_ = 0;
  std::uint64_t offset_ = 0;
  ByteSink* next_ = nullptr;
};

// Lost parts rebuilt into files of their own, for a revert that cannot
// write them into its output (a stream): part number to file. The files go
// with the object.
struct RebuiltParts {
  std::map<std::int32_t, std::unique_ptr<TemporaryFile>> files;
};

// For a stream revert: rebuilds each part that `lost` lists (a full check's
// findings) from the recovery files into a temporary file in `folder`,
// checked against the index before it counts. The set is only read. Fails
// with ErrorInvalidData() when the set cannot be repaired, before any file
// is made.
Status RebuildLostParts(const SplitInfo& info, const PartCheck& lost,
                        const std::filesystem::path& folder, platform::FileServices& fs,
                        RebuiltParts* out);

// True when a revert of `info` may rebuild lost parts.
inline bool CanRebuild(const SplitInfo& info) {
  return info.checksums.present && info.checksums.recovery.count != 0 && RecoveryAvailable();
}

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_REPAIR_SET_H_
