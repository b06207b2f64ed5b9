// karve-cli revert INDEX [-o FILE]
#include <cstdio>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/revert_file.h"
#include "platform/file_services.h"
#include "text/file_names.h"

namespace karve::cli {

int RunRevert(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  karve::SplitInfo info;
  int exit_code = kExitOk;
  if (!ReadIndex(index_path, info, true, &exit_code)) return exit_code;
  if (!info.checksums.present) {
    std::fprintf(stderr, "karve-cli: %s carries no checksums: the parts could not be verified\n",
                 text::QuotePath(index_path).c_str());
  }
  const std::filesystem::path output = line.output.value_or(info.strFilePath);

  CatchStopRequests();
  CollectingOwner owner;
  const int result = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::RevertFile(owner, info, progress, karve::platform::SystemFileServices(), output);
  });
  return Interrupted(owner.Report(result, output, "the revert did not complete"));
}

}  // namespace karve::cli
