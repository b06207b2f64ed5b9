// karve-cli split FILE [-b SIZE | -n N] [-d DIR]
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/index/index_file.h"
#include "engine/write/split_file.h"
#include "engine/index/split_plan.h"
#include "engine/write/medium.h"
#include "engine/write/stream_split.h"
#include "platform/file_services.h"
#include "text/file_names.h"
#include "text/sizes.h"

namespace karve::cli {
// Finds the block size for -b max from the file-size limit of the volume that takes the output,
// not the one that holds the source. `total` is empty for a stream. On nullopt the cause has been
// printed and *exit_code set, so the caller only has to return it.
std::optional<std::uint64_t> LargestBlockFor(const std::filesystem::path& output_base,
                                             std::optional<std::uint64_t> total, unsigned recovery,
                                             int* exit_code) {
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  const std::filesystem::path folder = karve::FolderOf(output_base);
  karve::platform::VolumeFacts facts;
  if (!fs.GetVolumeFacts(folder, &facts)) {
    *exit_code = PrintFailure(folder.empty() ? "." : folder, fs.LastError(),
                              "cannot tell the largest file it holds, for -b max");
    return std::nullopt;
  }
  if (facts.max_file_size == karve::platform::kNoFileSizeLimit) {
    // With no limit to fill, one block takes the whole file. The floor matters for small files: a
    // file of 5 bytes still gets MIN_BLOCK_SIZE.
    if (total) return std::max(*total, karve::MIN_BLOCK_SIZE);
    std::fprintf(stderr,
                 "karve-cli: -b max: the destination's file system has no file-size limit to "
                 "fill, and a stream has no size; give a block size\n");
    *exit_code = kExitUsage;
    return std::nullopt;
  }
  // An unknown total is passed as 0, so a stream's block size comes from the limit and the
  // recovery count alone.
  const std::uint64_t block =
      karve::LargestBlockWithin(total.value_or(0), recovery, facts.max_file_size);
  // Zero is the answer for "no block fits" and must not go on as a block size.
  if (block == 0) {
    *exit_code = PrintFailure(folder.empty() ? "." : folder, karve::platform::ErrorFileTooLarge(),
                              "not even a 1M block fits its file-size limit");
    return std::nullopt;
  }
  return block;
}

karve::MediumCheck MediumCheckOf(const CommandLine& line) {
  // Tests whether the option was given, not its value: an explicit false passes this line and
  // gives kOff on the next, while an option left out gives kAuto.
  if (!line.check_medium) return karve::MediumCheck::kAuto;
  return *line.check_medium ? karve::MediumCheck::kOn : karve::MediumCheck::kOff;
}

namespace {

// The exit status where the command ends at a step; none where it goes on.
using Ending = std::optional<int>;

// The parts are named after the file, or -n's name, in -d's folder if given.
Ending OutputBaseFor(const CommandLine& line, karve::platform::FileServices& fs,
                     std::filesystem::path* output_base) {
  *output_base = line.name.value_or(line.operand);
  if (line.output_dir) {
    const std::filesystem::path& dir = *line.output_dir;
    if (!IsOutputFolder(fs, dir)) return kExitFailed;
    *output_base = dir / output_base->filename();
  }
  return std::nullopt;
}

// The dialog's first step: measure the file. A folder is refused with the
// way to split it as one stream of its files, which tar makes.
Ending MeasureFile(const std::filesystem::path& path, karve::platform::FileServices& fs,
                   karve::SplitInfo* info) {
  const karve::Status q = karve::QuerySplitInfo(path, info, fs);
  if (q.ok()) return std::nullopt;
  karve::platform::FileKind kind;
  if (fs.GetPathKind(path, karve::platform::FollowLink::kYes, &kind) &&
      kind == karve::platform::FileKind::kFolder) {
    std::filesystem::path folder = path;
    if (!folder.has_filename()) folder = folder.parent_path();
    std::filesystem::path name = folder.filename();
    if (name.empty() || name == "." || name == "..") name = "folder";
    PrintFailure(path, q.code(), "a folder: Karve splits one file");
    std::fprintf(stderr,
                 "karve-cli: to split a folder, make it one stream: tar c %s | "
                 "karve-cli split - %s\n",
                 ShellWord(folder).c_str(), ShellWord(name += ".tar").c_str());
    return kExitFailed;
  }
  return PrintFailure(
      path, q.code(),
      q.IsNotRegularFile() ? "neither a file, a block device nor a stream: nothing to split" : "");
}

// The block the command line asks for, then the dialog's block-count rule
// over it; says when -n's count could not be met.
Ending ChooseBlock(const CommandLine& line, const std::filesystem::path& output_base,
                   karve::SplitInfo* info) {
  if (line.block_max) {
    int exit_code = kExitFailed;
    const std::optional<std::uint64_t> block =
        LargestBlockFor(output_base, info->ullTotalSize, line.recovery, &exit_code);
    if (!block) return exit_code;
    info->ullBlockSize = *block;
  } else if (line.parts) {
    // Never below the smallest block: a small file gives fewer parts.
    info->ullBlockSize =
        std::max(karve::BlockCountFor(info->ullTotalSize, *line.parts), karve::MIN_BLOCK_SIZE);
  } else {
    info->ullBlockSize = line.block_size.value_or(karve::MIN_BLOCK_SIZE);
  }
  if (karve::ComputeBlockCount(*info)) PrintNotice(karve::kLimitBlockSizeMessage);
  if (line.parts && info->ullBlockCount != *line.parts) {
    std::fprintf(stderr,
                 "karve-cli: %s (%s) makes %s, not %" PRIu64
                 ": parts are whole blocks of at least 1M\n",
                 text::QuotePath(line.operand).c_str(), text::ByteSize(info->ullTotalSize).c_str(),
                 Plural(info->ullBlockCount, "part", "parts").c_str(), *line.parts);
  }
  return std::nullopt;
}

// So a user can plan to survive a lost stick: each recovery file makes up
// for any one lost file, a part or another recovery file.
void PrintLossAllowance(const CommandLine& line, const karve::SplitInfo& info,
                        const std::filesystem::path& output_base) {
  const std::uint64_t parts = karve::PartsWithData(info);
  if (line.quiet || line.recovery == 0 || parts == 0) return;
  std::printf("Any %u of these %" PRIu64 " files may be lost: revert still rebuilds %s.\n",
              line.recovery, parts + line.recovery,
              text::QuotePath(output_base.filename()).c_str());
}

int SplitAndReport(const CommandLine& line, const karve::SplitInfo& info,
                   karve::platform::FileServices& fs, const std::filesystem::path& output_base) {
  CatchStopRequests();
  karve::SplitResult split;
  const karve::Status status = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::SplitFile(info, progress, fs, output_base,
                            karve::SplitOptions{.durable = !line.no_sync,
                                                .recovery = line.recovery,
                                                .wait_for_set = !line.no_wait,
                                                .check_medium = MediumCheckOf(line)},
                            &split);
  });
  const int exit_code = ReportRun(status, karve::SplitOkMessage(split.read_back), line.quiet);
  if (status.ok()) {
    if (line.verbose) PrintWrittenSet(info, output_base);
    PrintLossAllowance(line, info, output_base);
  }
  return Interrupted(exit_code);
}

}  // namespace

int RunSplit(const CommandLine& line) {
  const std::filesystem::path& path = line.operand;
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  std::filesystem::path output_base;
  if (const Ending end = OutputBaseFor(line, fs, &output_base)) return *end;
  if (path == "-" || karve::IsStreamSource(fs, path)) {
    // The recovery files are coded in place beside parts of known count; a
    // stream's count is known only at its end.
    if (line.recovery != 0) {
      std::fprintf(stderr, "karve-cli: --recovery needs a file to split, not a stream\n");
      return kExitUsage;
    }
    return RunSplitStream(line, output_base);
  }
  // The dialog's road: measure the file, apply the block-count rule to the
  // chosen size, then split.
  karve::SplitInfo info;
  if (const Ending end = MeasureFile(path, fs, &info)) return *end;
  if (const Ending end = ChooseBlock(line, output_base, &info)) return *end;
  return SplitAndReport(line, info, fs, output_base);
}

}  // namespace karve::cli
