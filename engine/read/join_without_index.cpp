/*
 * Works out a split plan from the names and sizes of the part files alone, then reverts with it.
 * The folder's listing gives the part numbers, which must run from 1 without a gap; opening each
 * part gives its size, which must fit one block length. The joining itself is left to RevertFile,
 * called with empty checksums while the set's lock is still held.
 */
#include "engine/read/join_without_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/guarded_run.h"
#include "engine/index/set_names.h"
#include "engine/io/part_check.h"
#include "engine/io/set_lock.h"
#include "engine/read/revert_file.h"

namespace karve {
namespace {

Status Refused(const std::filesystem::path& part, const std::string& what) {
  return Status::Named(StatusKind::kInvalidData, part,
                       what + ": the parts' sizes describe no one split");
}

}  // namespace

Status PlanFromParts(platform::FileServices& fs, const std::filesystem::path& file,
                     SplitInfo* plan) {
  if (!file.has_filename())
    return Status::Named(StatusKind::kInvalidData, file, "no file is named to join the parts of");
  // A bare file name has an empty parent, so the current folder is listed in its place.
  const std::filesystem::path folder = file.parent_path();
  std::vector<std::filesystem::path> names;
  if (!fs.ListFolder(folder.empty() ? std::filesystem::path(".") : folder, &names))
    return Status::Failure(fs.LastError(), folder, "cannot list the folder");
  const auto prefix = file.filename().native() + NativeAscii(".PART_");
  std::vector<std::uint64_t> numbers;
  for (const auto& name : names) {
    std::uint64_t n = 0;
    if (ParsePartNumber(name.native(), prefix, &n) && n >= 1 && n <= kMaxPartCount)
      numbers.push_back(n);
  }
  if (numbers.empty()) {
    return Status::Named(StatusKind::kNotFound, PartPathFor(file, 1), "the set has no first part");
  }
  // The listing promises no order, while both the highest number and the search for gaps need an
  // ascending one.
  std::sort(numbers.begin(), numbers.end());
  const std::uint64_t count = numbers.back();
  // Sorted and distinct: a gap is the first number not at its place.
  for (std::uint64_t k = 0; k < numbers.size(); ++k) {
    // With parts 1, 2 and 4, the place k = 2 holds 4 instead of 3, so part 3 is named as missing
    // and 4 as the end of the set.
    if (numbers[k] != k + 1) {
      return Status::Named(
          StatusKind::kNotFound, PartPathFor(file, static_cast<std::int32_t>(k + 1)),
          "this part is missing, though the set goes on to part " + std::to_string(count));
    }
  }
  std::uint64_t block = 0;
  std::uint64_t total = 0;
  for (std::uint64_t n = 1; n <= count; ++n) {
    const auto path = PartPathFor(file, static_cast<std::int32_t>(n));
    const OpenedSetFile part = OpenSetFile(fs, path, 0);
    if (part.state != PartState::kOk)
      return Status::Failure(part.code, path, "cannot open the part file");
    // The first part sets the block length, and the next check refuses it if empty, so a finished
    // plan never has a block of 0.
    if (n == 1) block = part.have;
    if (part.have == 0) return Refused(path, "the part is empty");
    // Sizes 100, 100 and 40 give a block of 100, a count of 3 and a total of 240; with 100, 90 and
    // 40, part 2 is refused here.
    if (n < count && part.have != block) {
      return Refused(path, "the part holds " + std::to_string(part.have) +
                               " bytes where the first holds " + std::to_string(block));
    }
    if (n == count && part.have > block) {
      return Refused(path, "the last part holds " + std::to_string(part.have) +
                               " bytes, more than the first's " + std::to_string(block));
    }
    // Each part is at most a block, and blocks times the count fit a file
    // size only while the sum does not wrap.
    if (total > UINT64_MAX - part.have)
      return Refused(path, "the parts add up past any file's size");
    total += part.have;
  }
  // Filled in apart from `*plan`, which therefore stays as it was on every failure above.
  SplitInfo found;
  found.ullTotalSize = total;
  found.ullBlockSize = block;
  found.ullBlockCount = count;
  found.strFilePath = file;
  *plan = std::move(found);
  return Status::Ok();
}

Status RevertWithoutIndex(const std::filesystem::path& file, SplitInfo* plan,
                          ProgressObserver* progress, platform::FileServices& fs,
                          const std::filesystem::path& output, const RevertOptions& options,
                          RevertResult* result) {
  // The parts are measured and joined under one hold of the set, so no run
  // replaces them in between; the revert's own take finds it held.
  SetLock lock(fs, file);
  // The guard covers only the locking and measuring. `lock` is declared outside it, so the hold
  // lasts past the lambda and through the RevertFile call below.
  const Status status = GuardedRun(output.empty() ? file : output, "the revert", [&] {
    if (Status s = lock.Take(progress, options.wait_for_set); !s.ok()) return s;
    return PlanFromParts(fs, file, plan);
  });
  if (!status.ok()) return status;
  return RevertFile(*plan, IndexChecksums{}, progress, fs, output, options, result);
}

}  // namespace karve
