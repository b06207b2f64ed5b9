// The check of a plan's part files that revert, verify and info share: is
// every part that holds data there, a regular file, long enough, and (when
// asked and the index carries checksums) does it match. Writes nothing, and
// never looks past the end of the file, whatever the count says.
//
// A part that is missing, short or damaged is no failure of the check: it
// is a finding, listed in the PartCheck. The check itself fails only when it
// cannot be made (a plan that describes no rebuild, an index that can no
// longer be read) or is stopped.
#ifndef KARVE_ENGINE_IO_PART_CHECK_H_
#define KARVE_ENGINE_IO_PART_CHECK_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/progress_observer.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

enum class PartState { kOk, kMissing, kShort, kMismatch };

// A file of the set, a part or a recovery file, as a check found it.
struct SetFileProblem {
  std::int32_t number = 0;  // from 1, among the parts or the recovery files
  std::filesystem::path path;
  PartState state = PartState::kOk;
  std::uint64_t need = 0;  // bytes the file must hold
  std::uint64_t have = 0;  // bytes it holds (0 when missing)
  int code = 0;            // the system's code of the cause, for display

  // Missing because no file stands at its name, rather than one there that
  // cannot be opened or read: the cause read through the one seam where
  // codes become causes.
  bool absent() const {
    return state == PartState::kMissing &&
           (code == 0 || KindOfSystemCode(code) == StatusKind::kNotFound);
  }
};
using PartProblem = SetFileProblem;

struct PartCheck {
  std::uint64_t parts_needed = 0;       // parts that hold data
  std::vector<PartProblem> problems;    // in part order, the first kMaxListed
  std::uint64_t unlisted_problems = 0;  // problems past those
  static constexpr std::size_t kMaxListed = 10000;
  std::vector<platform::FileId> ids;  // of the parts found, in part order
  // With `keep_open`: parts 1, 2, ... as the check opened them, for the copy
  // to read without opening them again (not valid for a part with a
  // problem); fewer when the system's budget of open files ran out.
  std::vector<platform::ScopedFile> files;
  bool checksums_compared = false;  // every part read and compared
  // Parts otherwise sound that hold bytes past their planned end (`have`
  // more than `need`), the first kMaxListed: a revert never reads them, but
  // a plain join of the files would take them in.
  std::vector<PartProblem> past_end;
  bool ok() const { return problems.empty(); }
  std::uint64_t problem_count() const { return problems.size() + unlisted_problems; }
};

// A file of the set (a part, a recovery file) opened for reading and
// measured against the `need` bytes it must hold: open and long enough
// (kOk), shorter (kShort, ErrorShortFile()), or not to be had at all
// (kMissing: the system's code, `have` 0). With `id`, its identity is taken
// too, and a failure to take it counts as missing.
struct OpenedSetFile {
  platform::ScopedFile file;
  PartState state = PartState::kOk;
  std::uint64_t have = 0;  // bytes it holds
  int code = 0;
};
OpenedSetFile OpenSetFile(platform::FileServices& fs, const std::filesystem::path& path,
                          std::uint64_t need, platform::FileId* id = nullptr);

// Where part `n` of `info` is: beside the index, else in the first of
// sums.part_folders that has something of its name (a link is taken as
// found, and then checked as a part beside the index would be). Nowhere:
// the name beside the index. A set read from its commit record
// (sums.committing) has a part that has not taken its name yet
// under its temporary one beside the index: that is the part.
std::filesystem::path FindPartPath(platform::FileServices& fs, const SplitInfo& info,
                                   const IndexChecksums& sums, std::int32_t n);
// Where recovery file `j` of `info` is: beside the index, under its temporary
// name first when the set was read from its commit record.
std::filesystem::path FindRecoveryPath(platform::FileServices& fs, const SplitInfo& info,
                                       const IndexChecksums& sums, unsigned j);

// The account of a problem, as the front ends print it.
const char* PartProblemText(PartState state);
// A problem as the failure that stops a rebuild: about the part, with the
// system's code, and for a short part how many bytes it holds of how many.
Status ProblemFailure(const PartProblem& problem);

// Where a check may end before the last part: once one group of `group`
// parts in a row (parts 1 to group, then the next group, ...) has more than
// `losses` problems. The default never ends early; kStopAtFirst ends at the
// first problem.
struct CheckStop {
  std::uint64_t group = 0;  // 0: never
  std::uint64_t losses = 0;
};
inline constexpr CheckStop kStopAtFirst{~std::uint64_t{0}, 0};

// Checks the parts of `info` and stores what it found in *out (always reset
// first). Not ok only when the plan cannot describe a rebuild
// (ErrorInvalidData(), about the index, see CheckPlan), the observer asked
// to stop (ErrorCancelled(), about the part being read) or a part's hash can
// no longer be read from the index (the system's code, about the index);
// problems with parts are in *out either way. With `compare_checksums` and an index that carries
// checksums, every part is read and compared; the observer sees the bytes
// read. `stop` says where the check may end early.
Status CheckParts(const SplitInfo& info, const IndexChecksums& sums, bool compare_checksums,
                  PartCheck* out, ProgressObserver* progress, platform::FileServices& fs,
                  CheckStop stop = {}, bool keep_open = false);

// The plan's own soundness: numbers that describe a rebuild and checksums,
// when present, one per part that holds data. Otherwise ErrorInvalidData(),
// about the index the plan was read from (its file, for a plan made in
// memory).
Status CheckPlan(const SplitInfo& info, const IndexChecksums& sums);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_PART_CHECK_H_
