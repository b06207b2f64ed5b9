// karve-cli verify INDEX
#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/recovery_output.h"
#include "cli/terminal.h"
#include "engine/io/part_check.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "text/file_names.h"

namespace karve::cli {
namespace {

// The exit status where the command ends at a step; none where it goes on.
using Ending = std::optional<int>;

// Reads the index; a set without checksums can be checked only for its
// files' presence and size, and is told so.
Ending ReadSetIndex(const CommandLine& line, karve::SplitInfo* info) {
  const std::filesystem::path& index_path = line.operand;
  int exit_code = kExitOk;
  if (!ReadIndex(index_path, *info, false, &exit_code)) return exit_code;
  info->part_folders = line.parts_from;
  if (!info->checksums.present && !line.json) {
    std::fprintf(stderr,
                 "karve-cli: %s carries no checksums: the parts could only be checked for "
                 "presence and size\n",
                 text::QuotePath(index_path).c_str());
  }
  return std::nullopt;
}

int PrintJson(const CommandLine& line, const karve::SplitInfo& info, const SetFindings& found) {
  std::string json = PartsJson(line.operand, info, found.parts, info.checksums.present);
  // New keys go before the closing brace; the old ones stay as they were.
  if (info.checksums.recovery.count != 0)
    json.insert(json.size() - 1, RecoveryJson(info, found.recovery, found.damage));
  json.insert(json.size() - 1, PastEndJson(found.parts, found.recovery));
  std::printf("%s\n", json.c_str());
  return found.parts.ok() && found.recovery.ok() && !found.past_end() ? kExitOk : kExitFailed;
}

// The set can make up for what it lost, or says how far it is from that.
void PrintRepairOutlook(const SetFindings& found) {
  std::printf("%s.\n", DamageText(found.damage, found.parts, found.recovery).c_str());
  const bool repairable = found.damage.repairable;
  const karve::Status blocker =
      karve::RepairBlocker(karve::platform::SystemFileServices(), found.parts, found.recovery);
  if (repairable && karve::RecoveryAvailable() && !blocker.ok())
    std::printf("%s: %s; move it away, then 'karve-cli repair' rebuilds them in place.\n",
                text::QuotePath(blocker.path()).c_str(), karve::FailureAccount(blocker).c_str());
  else if (repairable && karve::RecoveryAvailable())
    std::printf("'karve-cli repair' rebuilds them in place; revert rebuilds the file as it is.\n");
  else if (repairable)
    std::printf("This build of karve-cli has no recovery coder: one that has can rebuild them.\n");
}

// Lists what is wrong and gives the verdict; kExitOk when nothing is.
int PrintProblems(const karve::SplitInfo& info, const SetFindings& found) {
  ListProblems(found.parts, karve::PartCheck::kMaxListed, "");
  ListRecoveryProblems(found.recovery, "");
  const std::size_t past_end = ListPastEnd(found.parts, found.recovery);
  if (info.checksums.recovery.count != 0 && found.damage.any()) {
    PrintRepairOutlook(found);
    return kExitFailed;
  }
  if (!found.parts.ok()) {
    std::printf("%s: the file cannot be rebuilt.\n", SummariseProblems(found.parts).c_str());
    return kExitFailed;
  }
  if (past_end != 0) {
    // A revert reads no further, but a plain join of the files would.
    std::printf("%s past %s end: 'karve-cli repair' cuts %s to length.\n",
                Plural(past_end, "file holds bytes", "files hold bytes").c_str(),
                past_end == 1 ? "its" : "their", past_end == 1 ? "it" : "them");
    return kExitFailed;
  }
  return kExitOk;
}

void PrintAllThere(const karve::SplitInfo& info, const SetFindings& found) {
  const karve::PartCheck& check = found.parts;
  if (check.checksums_compared)
    std::printf("%s.\n",
                AllThere(check.parts_needed, "part", "parts", "and matches the index's checksum",
                         "and match the index's checksums")
                    .c_str());
  else
    std::printf(
        "%s (not compared: the index carries no checksums).\n",
        AllThere(check.parts_needed, "part", "parts", "at full size", "at full size").c_str());
  if (info.checksums.recovery.count != 0) {
    std::printf("%s.\n",
                AllThere(found.recovery.files, "recovery file", "recovery files",
                         "and matches the index's checksum", "and match the index's checksums")
                    .c_str());
  }
}

}  // namespace

int RunVerify(const CommandLine& line) {
  karve::SplitInfo info;
  if (const Ending end = ReadSetIndex(line, &info)) return *end;
  CatchStopRequests();
  SetFindings found;
  const karve::Status status =
      CheckSet(info, info.checksums.present, karve::platform::SystemFileServices(), &found);
  if (!status.ok()) {
    if (!ReportedStop(status))
      PrintCause(status.path().empty() ? line.operand : status.path(), status.code(),
                 karve::FailureAccount(status));
    return Interrupted(kExitFailed);
  }
  if (line.json) return PrintJson(line, info, found);
  if (const int verdict = PrintProblems(info, found); verdict != kExitOk) return verdict;
  if (!line.quiet) PrintAllThere(info, found);
  return kExitOk;
}

}  // namespace karve::cli
