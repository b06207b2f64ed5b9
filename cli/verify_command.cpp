// karve-cli verify INDEX
#include <cstdio>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/recovery_output.h"
#include "cli/terminal.h"
#include "engine/io/part_check.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "text/file_names.h"

namespace karve::cli {

int RunVerify(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  karve::SplitInfo info;
  int exit_code = kExitOk;
  if (!ReadIndex(index_path, info, false, &exit_code)) return exit_code;
  info.part_folders = line.parts_from;
  if (!info.checksums.present && !line.json) {
    std::fprintf(stderr,
                 "karve-cli: %s carries no checksums: the parts could only be checked for "
                 "presence and size\n",
                 text::QuotePath(index_path).c_str());
  }

  CatchStopRequests();
  karve::PartCheck check{};
  karve::RecoveryCheck recovery{};
  karve::Status status;
  {
    RunProgress progress;
    status = karve::CheckParts(info, info.checksums.present, &check, &progress,
                               karve::platform::SystemFileServices());
    if (status.ok())
      status = karve::CheckRecoveryFiles(info, true, &recovery, &progress,
                                         karve::platform::SystemFileServices());
  }
  const bool has_recovery = info.checksums.recovery.count != 0;
  const karve::SetDamage damage = karve::AssessDamage(info, check, recovery);
  if (!status.ok()) {
    if (!ReportedStop(status))
      PrintCause(status.path().empty() ? index_path : status.path(), status.code(), status.what());
    return Interrupted(kExitFailed);
  }
  if (line.json) {
    std::string json = PartsJson(index_path, info, check, info.checksums.present);
    // New keys go before the closing brace; the old ones stay as they were.
    if (has_recovery) json.insert(json.size() - 1, RecoveryJson(info, recovery, damage));
    json.insert(json.size() - 1, PastEndJson(check, recovery));
    std::printf("%s\n", json.c_str());
    const bool past_end = !check.past_end.empty() || !recovery.past_end.empty();
    return check.ok() && recovery.ok() && !past_end ? kExitOk : kExitFailed;
  }
  ListProblems(check, karve::PartCheck::kMaxListed, "");
  ListRecoveryProblems(recovery, "");
  const std::size_t past_end = ListPastEnd(check, recovery);
  if (has_recovery && damage.any()) {
    // The set can make up for what it lost, or says how far it is from that.
    std::printf("%s.\n", DamageText(damage, check, recovery).c_str());
    const karve::Status blocker =
        karve::RepairBlocker(karve::platform::SystemFileServices(), check, recovery);
    if (damage.repairable && karve::RecoveryAvailable() && !blocker.ok())
      std::printf("%s: %s; move it away, then 'karve-cli repair' rebuilds them in place.\n",
                  text::QuotePath(blocker.path()).c_str(), blocker.what().c_str());
    else if (damage.repairable && karve::RecoveryAvailable())
      std::printf(
          "'karve-cli repair' rebuilds them in place; revert rebuilds the file as it is.\n");
    else if (damage.repairable)
      std::printf(
          "This build of karve-cli has no recovery coder: one that has can rebuild them.\n");
    return kExitFailed;
  }
  if (!check.ok()) {
    std::printf("%s: the file cannot be rebuilt.\n", SummariseProblems(check).c_str());
    return kExitFailed;
  }
  if (past_end != 0) {
    // A revert reads no further, but a plain join of the files would.
    std::printf("%s past %s end: 'karve-cli repair' cuts %s to length.\n",
                Plural(past_end, "file holds bytes", "files hold bytes").c_str(),
                past_end == 1 ? "its" : "their", past_end == 1 ? "it" : "them");
    return kExitFailed;
  }
  if (line.quiet) return kExitOk;
  if (check.checksums_compared)
    std::printf("%s.\n",
                AllThere(check.parts_needed, "part", "parts", "and matches the index's checksum",
                         "and match the index's checksums")
                    .c_str());
  else
    std::printf(
        "%s (not compared: the index carries no checksums).\n",
        AllThere(check.parts_needed, "part", "parts", "at full size", "at full size").c_str());
  if (has_recovery) {
    std::printf("%s.\n",
                AllThere(recovery.files, "recovery file", "recovery files",
                         "and matches the index's checksum", "and match the index's checksums")
                    .c_str());
  }
  return kExitOk;
}

}  // namespace karve::cli
