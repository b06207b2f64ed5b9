// A revert's rebuild of lost parts from the bytes its copies of the present
// parts hand over, so that no part is read twice.
#ifndef KARVE_ENGINE_RECOVERY_REBUILD_AS_COPIED_H_
#define KARVE_ENGINE_RECOVERY_REBUILD_AS_COPIED_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/index/split_plan.h"
#include "engine/io/part_check.h"
#include "engine/io/progress_count.h"
#include "engine/status.h"
#include "platform/file_services.h"
#include "engine/io/window_copy.h"

namespace karve {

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

}  // namespace karve

#endif  // KARVE_ENGINE_RECOVERY_REBUILD_AS_COPIED_H_
