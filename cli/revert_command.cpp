// karve-cli revert INDEX [-o FILE | -d DIR] [-n | -i] [-q | -v]
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "engine/read/join_without_index.h"
#include "engine/read/revert_file.h"
#include "engine/recovery/index_copy.h"
#include "platform/file_services.h"
#include "text/file_names.h"
#include "text/outcome_text.h"

namespace karve::cli {
namespace {

// Where the rebuilt file goes: the index's path less '.INDEX', the file -o
// names, or, under its own name, the folder -d names or -o names (one that
// exists, or any name ending in a separator, as unzip -d and cp take them).
// Nothing, the failure said, when such a folder is not there.
std::optional<std::filesystem::path> OutputPath(karve::platform::FileServices& fs,
                                                const CommandLine& line,
                                                const karve::SplitInfo& info) {
  using karve::platform::FileKind;
  const auto kind_of = [&](const std::filesystem::path& path) {
    FileKind kind;
    if (!fs.GetPathKind(path, karve::platform::FollowLink::kYes, &kind)) kind = FileKind::kMissing;
    return kind;
  };
  std::optional<std::filesystem::path> folder;
  if (line.output_dir) {
    folder = *line.output_dir;
  } else if (line.output &&
             (!line.output->has_filename() || kind_of(*line.output) == FileKind::kFolder)) {
    folder = *line.output;
  }
  if (!folder) return line.output.value_or(info.strFilePath);
  if (!IsOutputFolder(fs, *folder)) return std::nullopt;
  return *folder / info.strFilePath.filename();
}

// --interactive: asks on the terminal, as cp -i does, and gives the answer.
// With no terminal to ask on, the answer is no, and it says why.
bool AnswersYes(const std::filesystem::path& output) {
  const std::string name = text::QuotePath(output);
  if (!IsTerminal(stdin)) {
    std::fprintf(stderr,
                 "karve-cli: %s exists and standard input is not a terminal to ask on; "
                 "not replaced (--interactive)\n",
                 name.c_str());
    return false;
  }
  std::fprintf(stderr, "karve-cli: replace %s? [y/N] ", name.c_str());
  std::fflush(stderr);
  char answer[256] = {};
  // End of input answers no, on a line of its own.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) std::fputc('\n', stderr);
  std::size_t at = 0;
  while (answer[at] == ' ' || answer[at] == '\t') ++at;
  const bool yes = answer[at] == 'y' || answer[at] == 'Y';
  if (!yes) std::fprintf(stderr, "karve-cli: %s not replaced\n", name.c_str());
  return yes;
}

// A lost index with no copy in a recovery file need not end the set when its
// parts are there: they can still be joined by their sizes.
void SuggestJoinWithoutIndex(karve::platform::FileServices& fs,
                             const std::filesystem::path& index_path) {
  using karve::platform::FileKind;
  FileKind kind;
  if (!fs.GetPathKind(index_path, karve::platform::FollowLink::kNo, &kind) ||
      kind != FileKind::kMissing)
    return;
  karve::FoundIndexCopy copy;
  if (karve::FindIndexCopy(fs, index_path, &copy).ok() && copy.found) return;  // hinted already
  const std::filesystem::path file = karve::RebuiltPathFor(index_path);
  if (file.empty() ||
      !fs.GetPathKind(karve::PartPathFor(file, 1), karve::platform::FollowLink::kYes, &kind) ||
      kind != FileKind::kRegular)
    return;
  std::fprintf(stderr,
               "karve-cli: no recovery file holds a copy of the index; run karve-cli "
               "revert --without-index %s to join the parts by their sizes alone\n",
               text::QuotePath(file).c_str());
}

// Whether the revert may write `output`: -n refuses a file standing there,
// -i asks first. A folder is never replaced: the revert itself says so.
bool ClearToWrite(karve::platform::FileServices& fs, const CommandLine& line,
                  const std::filesystem::path& output) {
  if (!line.no_clobber && !line.interactive) return true;
  using karve::platform::FileKind;
  FileKind kind;
  if (!fs.GetPathKind(output, karve::platform::FollowLink::kNo, &kind)) kind = FileKind::kMissing;
  if (line.no_clobber && kind != FileKind::kMissing) {
    std::fprintf(stderr, "karve-cli: %s exists; not replaced (--no-clobber)\n",
                 text::QuotePath(output).c_str());
    return false;
  }
  return !(line.interactive && kind != FileKind::kMissing && kind != FileKind::kFolder &&
           !AnswersYes(output));
}

// revert --without-index FILE: the parts joined by their sizes alone.
int RunRevertWithoutIndex(const CommandLine& line) {
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  karve::SplitInfo named;
  named.strFilePath = line.operand;
  const std::optional<std::filesystem::path> chosen = OutputPath(fs, line, named);
  if (!chosen) return kExitFailed;
  const std::filesystem::path& output = *chosen;
  if (!ClearToWrite(fs, line, output)) return kExitFailed;
  CatchStopRequests();
  karve::SplitInfo plan;
  karve::RevertResult reverted;
  const karve::Status status = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::RevertWithoutIndex(
        line.operand, &plan, progress, fs, output,
        karve::RevertOptions{.durable = !line.no_sync, .wait_for_set = !line.no_wait}, &reverted);
  });
  if (status.ok()) {
    std::fprintf(stderr,
                 "karve-cli: joined %s by their sizes alone: without the index no checksum "
                 "could be checked\n",
                 Plural(plan.ullBlockCount, "part", "parts").c_str());
  }
  const int exit_code =
      ReportRun(status, karve::kRevertOkMessage, line.quiet, stdout, reverted.rebuilt);
  if (status.ok() && line.verbose) {
    std::printf("wrote %s: %s\n", text::QuotePath(output).c_str(),
                text::RevertOutcome(plan.ullTotalSize, false).c_str());
  }
  return Interrupted(exit_code);
}

}  // namespace

int RunRevert(const CommandLine& line) {
  if (line.without_index) return RunRevertWithoutIndex(line);
  const std::filesystem::path& index_path = line.operand;
  karve::SplitInfo info;
  karve::IndexChecksums sums;
  int exit_code = kExitOk;
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  if (!ReadIndex(index_path, info, sums, true, &exit_code)) {
    SuggestJoinWithoutIndex(fs, index_path);
    return exit_code;
  }
  sums.part_folders = line.parts_from;
  if (!sums.present) {
    std::fprintf(stderr, "karve-cli: %s carries no checksums: the parts could not be verified\n",
                 text::QuotePath(index_path).c_str());
  }
  if (line.output == std::filesystem::path("-")) return RunRevertToStream(line, info, sums);
  const std::optional<std::filesystem::path> chosen = OutputPath(fs, line, info);
  if (!chosen) return kExitFailed;
  const std::filesystem::path& output = *chosen;
  if (!ClearToWrite(fs, line, output)) return kExitFailed;

  CatchStopRequests();
  karve::RevertResult reverted;
  const karve::Status status = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::RevertFile(
        info, sums, progress, fs, output,
        karve::RevertOptions{.durable = !line.no_sync, .wait_for_set = !line.no_wait}, &reverted);
  });
  exit_code = ReportRun(status, karve::kRevertOkMessage, line.quiet, stdout, reverted.rebuilt);
  if (status.ok() && line.verbose) {
    std::printf("wrote %s: %s\n", text::QuotePath(output).c_str(),
                text::RevertOutcome(info.ullTotalSize, sums.present).c_str());
  }
  return Interrupted(exit_code);
}

}  // namespace karve::cli
