// karve-cli verify INDEX
#include <cstdio>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/part_check.h"
#include "text/file_names.h"

namespace karve::cli {

int RunVerify(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  karve::SplitInfo info;
  int exit_code = kExitOk;
  if (!ReadIndex(index_path, info, false, &exit_code)) return exit_code;
  if (!info.checksums.present && !line.json) {
    std::fprintf(stderr,
                 "karve-cli: %s carries no checksums: the parts could only be checked for "
                 "presence and size\n",
                 text::QuotePath(index_path).c_str());
  }

  CatchStopRequests();
  karve::PartCheck check{};
  karve::Status status;
  {
    RunProgress progress;
    status = karve::CheckParts(info, info.checksums.present, &check, &progress);
  }
  if (!status.ok()) {
    const karve::FailureDetail stop{status.code, status.path, status.what};
    if (!ReportedStop(&stop))
      PrintCause(status.path.empty() ? index_path : status.path, status.code, status.what);
    return Interrupted(kExitFailed);
  }
  if (line.json) {
    std::printf("%s\n", PartsJson(index_path, info, check).c_str());
    return check.ok() ? kExitOk : kExitFailed;
  }
  ListProblems(check, karve::PartCheck::kMaxListed, "");
  const std::string parts = Plural(check.parts_needed, "part", "parts");
  if (!check.ok()) {
    std::printf("%s: the file cannot be rebuilt.\n", SummariseProblems(check).c_str());
    return kExitFailed;
  }
  if (line.quiet) return kExitOk;
  if (check.checksums_compared)
    std::printf("All %s are there and match the index's checksums.\n", parts.c_str());
  else
    std::printf("All %s are there at full size (not compared: the index carries no checksums).\n",
                parts.c_str());
  return kExitOk;
}

}  // namespace karve::cli
