// karve-cli repair INDEX [-q] [--no-sync] [--no-wait]
#include <cstdio>
#include <optional>
#include <vector>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/recovery_output.h"
#include "cli/terminal.h"
#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "engine/io/part_check.h"
#include "engine/io/set_lock.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_files.h"
#include "engine/io/finish_commit.h"
#include "engine/recovery/repair_set.h"
#include "platform/file_services.h"
#include "text/file_names.h"

namespace karve::cli {
namespace {

// The exit status where the command ends at a step; none where it goes on.
using Ending = std::optional<int>;

// The set is this command's from before its check: what the check finds is
// what the repair rebuilds. A commit a kill left is finished then, so the
// check and the repair see the set under its final names.
Ending TakeSet(const CommandLine& line, karve::platform::FileServices& fs, karve::SetLock& lock) {
  {
    RunProgress waiting;
    if (const karve::Status s = lock.Take(&waiting, !line.no_wait); !s.ok()) {
      if (!ReportedStop(s)) PrintFailure(s.path(), s.code(), karve::FailureAccount(s));
      return Interrupted(kExitFailed);
    }
  }
  if (const karve::Status s = karve::FinishCommit(fs, line.operand); !s.ok()) {
    PrintFailure(s.path(), s.code(), karve::FailureAccount(s));
    return kExitFailed;
  }
  return std::nullopt;
}

// A lost or damaged index comes back first from a recovery file's copy; the
// set is then repaired as any other. Sets `restored` when it came back.
Ending RestoreLostIndex(const CommandLine& line, karve::platform::FileServices& fs,
                        karve::SplitInfo* info, karve::IndexChecksums* sums, bool* restored) {
  const std::filesystem::path& index_path = line.operand;
  const karve::Status read = karve::ReadSetIndex(fs, index_path, info, sums);
  if (read.ok() || !(read.IsNotFound() || read.IsDamaged() || read.IsShortFile()))
    return std::nullopt;
  std::filesystem::path from;
  const karve::Status copy =
      karve::RestoreIndex(fs, index_path, karve::RepairSetOptions{.durable = !line.no_sync}, &from);
  if (!copy.ok()) {
    PrintCause(index_path, read.code(), karve::FailureAccount(read));
    if (!copy.IsDamaged() || copy.path() != index_path)
      PrintCause(copy.path(), copy.code(), karve::FailureAccount(copy));
    else
      std::fprintf(stderr, "karve-cli: no recovery file holds a sound copy of the index\n");
    return kExitFailed;
  }
  *restored = true;
  if (!line.quiet)
    std::printf("rebuilt %s from the copy in %s\n", text::QuotePath(index_path).c_str(),
                text::QuotePath(from).c_str());
  return std::nullopt;
}

// Ends the command where the check leaves nothing to repair, or nothing to
// repair from, or damage past what the recovery files make up for.
Ending JudgeFindings(const CommandLine& line, const karve::IndexChecksums& sums,
                     const SetFindings& found, bool restored_index) {
  const karve::SetDamage& damage = found.damage;
  if (sums.recovery.count == 0 && (damage.any() || !found.past_end())) {
    PrintCause(line.operand, karve::platform::ErrorInvalidData(),
               "the set has no recovery files to rebuild from");
    return kExitFailed;
  }
  if (!damage.any() && !found.past_end()) {
    if (!line.quiet)
      std::printf("%s: the %s and %s match the index's checksums.\n",
                  restored_index ? "Repaired the index" : "Nothing to repair",
                  Plural(found.parts.parts_needed, "part", "parts").c_str(),
                  Plural(found.recovery.files, "recovery file", "recovery files").c_str());
    return kExitOk;
  }
  // Quiet: the problems matter only when they stop the repair.
  const bool stopped = damage.any() && !damage.repairable;
  if (!line.quiet || stopped) {
    ListProblems(found.parts, karve::PartCheck::kMaxListed, "");
    ListRecoveryProblems(found.recovery, "");
    ListPastEnd(found.parts, found.recovery);
  }
  if (stopped) {
    std::printf("%s; nothing was changed.\n",
                DamageText(damage, found.parts, found.recovery).c_str());
    return kExitFailed;
  }
  return std::nullopt;
}

karve::Status Repair(const CommandLine& line, const karve::SplitInfo& info,
                     const karve::IndexChecksums& sums, const SetFindings& found,
                     karve::platform::FileServices& fs) {
  RunProgress progress;
  std::vector<std::filesystem::path> rebuilt;
  const karve::Status status =
      karve::RepairSet(info, sums, found.parts, found.recovery, &progress, fs,
                       karve::RepairSetOptions{.durable = !line.no_sync}, &rebuilt);
  // Files that took their places are said also when the run failed after.
  if (!line.quiet || !status.ok())
    for (const auto& path : rebuilt) std::printf("rebuilt %s\n", text::QuotePath(path).c_str());
  if (status.ok() && !line.quiet)
    std::printf("Repaired: %s rebuilt and checked against the index.\n",
                Plural(rebuilt.size(), "file", "files").c_str());
  return status;
}

}  // namespace

int RunRepair(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  CatchStopRequests();
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  karve::SetLock lock(fs, karve::RebuiltPathFor(index_path));
  if (const Ending end = TakeSet(line, fs, lock)) return *end;
  karve::SplitInfo info;
  karve::IndexChecksums sums;
  bool restored_index = false;
  if (const Ending end = RestoreLostIndex(line, fs, &info, &sums, &restored_index)) return *end;
  int exit_code = kExitOk;
  if (!ReadIndex(index_path, info, sums, false, &exit_code)) return exit_code;
  sums.part_folders = line.parts_from;
  SetFindings found;
  karve::Status status = CheckSet(info, sums, true, fs, &found);
  if (status.ok()) {
    if (const Ending end = JudgeFindings(line, sums, found, restored_index)) return *end;
    status = Repair(line, info, sums, found, fs);
    if (status.ok()) return kExitOk;
  }
  if (!ReportedStop(status))
    PrintCause(status.path().empty() ? index_path : status.path(), status.code(),
               karve::FailureAccount(status));
  return Interrupted(kExitFailed);
}

}  // namespace karve::cli
