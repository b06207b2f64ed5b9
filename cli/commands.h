// karve-cli's commands, each run from its parsed command line. They print
// their results and failures themselves and give the exit status.
#ifndef KARVE_CLI_COMMANDS_H_
#define KARVE_CLI_COMMANDS_H_

#include <cstdint>
#include <filesystem>
#include <optional>

#include "cli/options.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "engine/write_options.h"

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
// -b max: the largest block the file system of the folder `output_base`
// goes into holds, for a file of `total` bytes with `recovery` files, or
// the whole file as one part where it has no limit (a stream, of no known
// size, then has no largest block). Says why there is none and stores the
// exit status when there is none.
std::optional<std::uint64_t> LargestBlockFor(const std::filesystem::path& output_base,
                                             std::optional<std::uint64_t> total, unsigned recovery,
                                             int* exit_code);

// Whether the split reads its set back from the medium, as the command
// line says.
karve::MediumCheck MediumCheckOf(const CommandLine& line);

int RunSplitStream(const CommandLine& line, const std::filesystem::path& output_base);
int RunRevertToStream(const CommandLine& line, const karve::SplitInfo& info,
                      const karve::IndexChecksums& sums);

}  // namespace karve::cli

#endif  // KARVE_CLI_COMMANDS_H_
