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
namespace {}  // namespace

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
    if (total) return std::max(*total, karve::MIN_BLOCK_SIZE);
    std::fprintf(stderr,
                 "karve-cli: -b max: the destination's file system has no file-size limit to "
                 "fill, and a stream has no size; give a block size\n");
    *exit_code = kExitUsage;
    return std::nullopt;
  }
  const std::uint64_t block =
      karve::LargestBlockWithin(total.value_or(0), recovery, facts.max_file_size);
  if (block == 0) {
    *exit_code = PrintFailure(folder.empty() ? "." : folder, karve::platform::ErrorFileTooLarge(),
                              "not even a 1M block fits its file-size limit");
    return std::nullopt;
  }
  return block;
}

karve::MediumCheck MediumCheckOf(const CommandLine& line) {
  if (!line.check_medium) return karve::MediumCheck::kAuto;
  return *line.check_medium ? karve::MediumCheck::kOn : karve::MediumCheck::kOff;
}

int RunSplit(const CommandLine& line) {
  const std::filesystem::path& path = line.operand;
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  std::filesystem::path output_base = line.name.value_or(path);
  if (line.output_dir) {
    const std::filesystem::path& dir = *line.output_dir;
    if (!IsOutputFolder(fs, dir)) return kExitFailed;
    output_base = dir / output_base.filename();
  }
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
  if (const karve::Status q = karve::QuerySplitInfo(path, &info, fs); !q.ok()) {
    karve::platform::FileKind kind;
    if (fs.GetPathKind(path, karve::platform::FollowLink::kYes, &kind) &&
        kind == karve::platform::FileKind::kFolder) {
      // A folder is split as one stream of its files; tar makes one.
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
    return PrintFailure(path, q.code(),
                        q.IsNotRegularFile()
                            ? "neither a file, a block device nor a stream: nothing to split"
                            : "");
  }
  if (line.block_max) {
    int exit_code = kExitFailed;
    const std::optional<std::uint64_t> block =
        LargestBlockFor(output_base, info.ullTotalSize, line.recovery, &exit_code);
    if (!block) return exit_code;
    info.ullBlockSize = *block;
  } else if (line.parts) {
    // Never below the smallest block: a small file gives fewer parts.
    info.ullBlockSize =
        std::max(karve::BlockCountFor(info.ullTotalSize, *line.parts), karve::MIN_BLOCK_SIZE);
  } else {
    info.ullBlockSize = line.block_size.value_or(karve::MIN_BLOCK_SIZE);
  }
  if (karve::ComputeBlockCount(info)) PrintNotice(karve::kLimitBlockSizeMessage);
  if (line.parts && info.ullBlockCount != *line.parts) {
    std::fprintf(stderr,
                 "karve-cli: %s (%s) makes %s, not %" PRIu64
                 ": parts are whole blocks of at least 1M\n",
                 text::QuotePath(path).c_str(), text::ByteSize(info.ullTotalSize).c_str(),
                 Plural(info.ullBlockCount, "part", "parts").c_str(), *line.parts);
  }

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
  const int result = status.ok() ? 1 : 0;
  const int exit_code = ReportRun(status, karve::SplitOkMessage(split.read_back), line.quiet);
  if (result == 1 && line.verbose) PrintWrittenSet(info, output_base);
  // So a user can plan to survive a lost stick: each recovery file makes
  // up for any one lost file, a part or another recovery file.
  const std::uint64_t parts = karve::PartsWithData(info);
  if (result == 1 && !line.quiet && line.recovery != 0 && parts != 0) {
    std::printf("Any %u of these %" PRIu64 " files may be lost: revert still rebuilds %s.\n",
                line.recovery, parts + line.recovery,
                text::QuotePath(output_base.filename()).c_str());
  }
  return Interrupted(exit_code);
}

}  // namespace karve::cli
