// karve-cli split - NAME, split FIFO, and revert INDEX -o -: the streamed forms.
#include <cstdio>
#include <string>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/index/index_file.h"
#include "engine/read/stream_revert.h"
#include "engine/write/stream_split.h"
#include "platform/file_services.h"
#include "text/file_names.h"
#include "text/outcome_text.h"

namespace karve::cli {
namespace {

// A reader that went away ends the run as the shell reports a process that
// SIGPIPE ended; Windows has no such signal and says failure plainly.
#ifdef _WIN32
constexpr int kExitBrokenPipe = kExitFailed;
#else
constexpr int kExitBrokenPipe = 128 + 13;
#endif

}  // namespace

int RunSplitStream(const CommandLine& line, const std::filesystem::path& output_base) {
  const std::filesystem::path& path = line.operand;
  karve::StreamSource source;
  source.standard_input = path == "-";
  if (!source.standard_input) source.path = path;
  if (line.parts) {
    std::fprintf(stderr,
                 "karve-cli: %s is a stream: its size is known only at its end, so --parts "
                 "cannot divide it; give --block-size\n",
                 text::QuotePath(path).c_str());
    return kExitUsage;
  }
  // The block-count rule as for a file, its total still unknown.
  karve::SplitInfo rule;
  rule.ullBlockSize = line.block_size.value_or(karve::MIN_BLOCK_SIZE);
  if (line.block_max) {
    int exit_code = kExitFailed;
    const std::optional<std::uint64_t> block =
        LargestBlockFor(output_base, std::nullopt, 0, &exit_code);
    if (!block) return exit_code;
    rule.ullBlockSize = *block;
  }
  if (karve::ComputeBlockCount(rule)) PrintNotice(karve::kLimitBlockSizeMessage);

  CatchStopRequests();
  karve::SplitResult split;
  const karve::Status status = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::SplitStream(source, rule.ullBlockSize, output_base, progress,
                              karve::platform::SystemFileServices(),
                              karve::StreamSplitOptions{.durable = !line.no_sync,
                                                        .wait_for_set = !line.no_wait,
                                                        .check_medium = MediumCheckOf(line)},
                              &split);
  });
  const int exit_code = ReportRun(status, karve::SplitOkMessage(split.read_back), line.quiet);
  if (status.ok() && line.verbose) PrintWrittenSet(split.written, output_base);
  return Interrupted(exit_code);
}

int RunRevertToStream(const CommandLine& line, const karve::SplitInfo& info,
                      const karve::IndexChecksums& sums) {
  // As gzip: bytes meant for a program are never poured onto a screen.
  if (IsTerminal(stdout)) {
    std::fprintf(stderr,
                 "karve-cli: standard output is a terminal: the rebuilt file is not written "
                 "there; redirect it or give -o FILE\n");
    return kExitFailed;
  }
  CatchStopRequests();
  karve::RevertResult reverted;
  const karve::Status status = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::RevertToStream(info, sums, progress, karve::platform::SystemFileServices(),
                                 karve::RevertOptions{.wait_for_set = !line.no_wait}, &reverted);
  });
  // The reader chose to stop reading: no error of ours to tell.
  if (status.IsBrokenPipe()) return kExitBrokenPipe;
  const int exit_code =
      ReportRun(status, karve::kRevertOkMessage, line.quiet, stderr, reverted.rebuilt);
  if (status.ok() && line.verbose) {
    std::fprintf(stderr, "wrote %s: %s\n", karve::kStandardOutputName,
                 text::RevertOutcome(info.ullTotalSize, sums.present).c_str());
  }
  return Interrupted(exit_code);
}

}  // namespace karve::cli
