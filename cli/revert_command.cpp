// karve-cli revert INDEX [-o FILE] [-n] [-q | -v]
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/command_output.h"
#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/index/index_file.h"
#include "engine/read/revert_file.h"
#include "platform/file_services.h"
#include "text/file_names.h"
#include "text/outcome_text.h"

namespace karve::cli {
namespace {

// Why INDEX is no index to revert, in words that say what it is instead;
// nothing when it may well be one and the system's cause says it all.
std::optional<std::string> Refusal(karve::platform::FileServices& fs,
                                   const std::filesystem::path& index_path, bool read,
                                   const karve::SplitInfo& info) {
  using karve::platform::FileKind;
  FileKind kind;
  if (!fs.GetPathKind(index_path, karve::platform::FollowLink::kYes, &kind) ||
      kind == FileKind::kMissing)
    return std::nullopt;
  const std::string name = text::QuotePath(index_path);
  if (kind != FileKind::kRegular) {
    return name + " is not a regular file" + (kind == FileKind::kFolder ? " but a folder" : "") +
           ": an index is a file of 24 bytes and an optional checksum trailer";
  }
  const karve::platform::ScopedFile file(fs, fs.OpenForRead(index_path));
  std::uint64_t size = 0;
  if (!file.valid() || !fs.GetSize(file.get(), &size)) return std::nullopt;
  const std::string holds = "it holds " + Plural(size, "byte", "bytes");
  if (size < karve::kIndexFileSize) {
    return name + " is a truncated index: " + holds + " of the 24 an index begins with";
  }
  // Read as its first 24 bytes, but those describe nothing to rebuild and
  // the file is not of an index's length: some other file.
  if (read && !info.checksums.present && size != karve::kIndexFileSize &&
      !karve::DescribesRebuild(info)) {
    return name + " is not a Karve index: " + holds +
           "; an index holds 24 bytes and an optional checksum trailer";
  }
  return std::nullopt;
}

}  // namespace

int RunRevert(const CommandLine& line) {
  const std::filesystem::path& index_path = line.operand;
  karve::SplitInfo info;
  const karve::Status status = karve::ReadIndexFile(index_path, &info);
  const bool read = status.ok();
  const int code = status.code;
  karve::platform::FileServices& fs = karve::platform::SystemFileServices();
  if (const std::optional<std::string> refusal = Refusal(fs, index_path, read, info)) {
    std::fprintf(stderr, "%s\n",
                 karve::FormatCode(karve::kErrorCodeFormat,
                                   read ? karve::platform::ErrorInvalidData() : code)
                     .c_str());
    std::fprintf(stderr, "karve-cli: %s\n", refusal->c_str());
    return kExitFailed;
  }
  if (!read) return PrintFailure(index_path, code, status.what);
  info.part_folders = line.parts_from;
  if (!info.checksums.present) {
    std::fprintf(stderr, "karve-cli: %s carries no checksums: the parts could not be verified\n",
                 text::QuotePath(index_path).c_str());
  }
  if (line.output == std::filesystem::path("-")) return RunRevertToStream(line, info);
  const std::filesystem::path output = line.output.value_or(info.strFilePath);
  if (line.no_clobber) {
    karve::platform::FileKind kind;
    if (fs.GetPathKind(output, karve::platform::FollowLink::kNo, &kind) &&
        kind != karve::platform::FileKind::kMissing) {
      std::fprintf(stderr, "karve-cli: %s exists; not replaced (--no-clobber)\n",
                   text::QuotePath(output).c_str());
      return kExitFailed;
    }
  }

  CatchStopRequests();
  CollectingOwner owner;
  owner.SetQuiet(line.quiet);
  const int result = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::RevertFile(
        owner, info, progress, fs, output,
        karve::WriteOptions{.durable = !line.no_sync, .wait_for_set = !line.no_wait});
  });
  const int exit_code = owner.Report(result, output, "the revert did not complete");
  if (result == 1 && line.verbose) {
    std::printf("wrote %s: %s\n", text::QuotePath(output).c_str(),
                text::RevertOutcome(info.ullTotalSize, info.checksums.present).c_str());
  }
  return Interrupted(exit_code);
}

}  // namespace karve::cli
