// karve-cli repair INDEX [-q] [--no-sync] [--no-wait]
#include <cstdio>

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

int RunRepair(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  CatchStopRequests();
  // The set is this command's from before its check: what the check finds
  // is what the repair rebuilds.
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  karve::SetLock lock(fs, karve::RebuiltPathFor(index_path));
  {
    RunProgress waiting;
    if (const karve::Status s = lock.Take(&waiting, !line.no_wait); !s.ok()) {
      if (!ReportedStop(s)) PrintFailure(s.path(), s.code(), s.what());
      return Interrupted(kExitFailed);
    }
  }
  // A commit a kill left is finished first: the check and the repair see the
  // set under its final names.
  if (const karve::Status s = karve::FinishCommit(fs, index_path); !s.ok()) {
    PrintFailure(s.path(), s.code(), s.what());
    return kExitFailed;
  }
  karve::SplitInfo info;
  int exit_code = kExitOk;
  bool restored_index = false;
  // A lost or damaged index comes back first from a recovery file's copy;
  // the set is then repaired as any other.
  if (const karve::Status read = karve::ReadIndexFile(index_path, &info, fs);
      !read.ok() && (read.IsNotFound() || read.IsDamaged() || read.IsShortFile())) {
    std::filesystem::path from;
    const karve::Status restored = karve::RestoreIndex(
        fs, index_path, karve::RepairSetOptions{.durable = !line.no_sync}, &from);
    if (!restored.ok()) {
      PrintCause(index_path, read.code(), read.what());
      if (!restored.IsDamaged() || restored.path() != index_path)
        PrintCause(restored.path(), restored.code(), restored.what());
      else
        std::fprintf(stderr, "karve-cli: no recovery file holds a sound copy of the index\n");
      return kExitFailed;
    }
    restored_index = true;
    if (!line.quiet)
      std::printf("rebuilt %s from the copy in %s\n", text::QuotePath(index_path).c_str(),
                  text::QuotePath(from).c_str());
  }
  if (!ReadIndex(index_path, info, false, &exit_code)) return exit_code;
  info.part_folders = line.parts_from;
  karve::PartCheck parts{};
  karve::RecoveryCheck recovery{};
  karve::Status status;
  {
    RunProgress progress;
    status = karve::CheckParts(info, true, &parts, &progress, fs);
    if (status.ok()) status = karve::CheckRecoveryFiles(info, true, &recovery, &progress, fs);
  }
  const karve::SetDamage damage = karve::AssessDamage(info, parts, recovery);
  const bool past_end = !parts.past_end.empty() || !recovery.past_end.empty();
  if (status.ok() && info.checksums.recovery.count == 0 && (damage.any() || !past_end)) {
    PrintCause(index_path, karve::platform::ErrorInvalidData(),
               "the set has no recovery files to rebuild from");
    return kExitFailed;
  }
  if (status.ok() && !damage.any() && !past_end) {
    if (!line.quiet)
      std::printf("%s: the %s and %s match the index's checksums.\n",
                  restored_index ? "Repaired the index" : "Nothing to repair",
                  Plural(parts.parts_needed, "part", "parts").c_str(),
                  Plural(recovery.files, "recovery file", "recovery files").c_str());
    return kExitOk;
  }
  if (status.ok()) {
    // Quiet: the problems matter only when they stop the repair.
    const bool stopped = damage.any() && !damage.repairable;
    if (!line.quiet || stopped) {
      ListProblems(parts, karve::PartCheck::kMaxListed, "");
      ListRecoveryProblems(recovery, "");
      ListPastEnd(parts, recovery);
    }
    if (stopped) {
      std::printf("%s; nothing was changed.\n", DamageText(damage, parts, recovery).c_str());
      return kExitFailed;
    }
    RunProgress progress;
    std::vector<std::filesystem::path> rebuilt;
    status = karve::RepairSet(info, parts, recovery, &progress, fs,
                              karve::RepairSetOptions{.durable = !line.no_sync}, &rebuilt);
    // Files that took their places are said also when the run failed after.
    if (!line.quiet || !status.ok())
      for (const auto& path : rebuilt) std::printf("rebuilt %s\n", text::QuotePath(path).c_str());
    if (status.ok()) {
      if (!line.quiet) {
        std::printf("Repaired: %s rebuilt and checked against the index.\n",
                    Plural(rebuilt.size(), "file", "files").c_str());
      }
      return kExitOk;
    }
  }
  if (!ReportedStop(status))
    PrintCause(status.path().empty() ? index_path : status.path(), status.code(), status.what());
  return Interrupted(kExitFailed);
}

}  // namespace karve::cli
