// karve-cli's commands, each run from its parsed command line. They print
// their results and failures themselves and give the exit status.
#ifndef KARVE_CLI_COMMANDS_H_
#define KARVE_CLI_COMMANDS_H_

#include "cli/options.h"

namespace karve::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

int RunSplit(const CommandLine& line);
int RunRevert(const CommandLine& line);
int RunVerify(const CommandLine& line);
int RunInfo(const CommandLine& line);
int RunRepair(const CommandLine& line);

}  // namespace karve::cli

#endif  // KARVE_CLI_COMMANDS_H_
