// karve-cli's commands, each run from its parsed command line. They print
// their results and failures themselves and give the exit status.
#ifndef KARVE_CLI_COMMANDS_H_
#define KARVE_CLI_COMMANDS_H_

#include <filesystem>

#include "cli/options.h"
#include "engine/index/split_plan.h"

namespace karve::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunSplit(const CommandLine& line);
int RunRevert(const CommandLine& line);
int RunVerify(const CommandLine& line);
int RunInfo(const CommandLine& line);
int RunRepair(const CommandLine& line);

// The streamed forms: split of standard input or of a FIFO or device, into
// parts named after `output_base`; revert of the index `info` was read from
// to standard output.
int RunSplitStream(const CommandLine& line, const std::filesystem::path& output_base);
int RunRevertToStream(const CommandLine& line, const karve::SplitInfo& info);

}  // namespace karve::cli

#endif  // KARVE_CLI_COMMANDS_H_
