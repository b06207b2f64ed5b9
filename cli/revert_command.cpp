// karve-cli revert INDEX [-o FILE] [-n] [-q | -v]
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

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
std::optional<std::string> Refusal(const std::filesystem::path& index_path, bool read,
                                   const karve::SplitInfo& info) {
  std::error_code error;
  const auto status = std::filesystem::status(index_path, error);
  if (error || !std::filesystem::exists(status)) return std::nullopt;
  const std::string name = text::QuotePath(index_path);
  if (!std::filesystem::is_regular_file(status)) {
    return name + " is not a regular file" +
           (std::filesystem::is_directory(status) ? " but a folder" : "") +
           ": an index is a file of 24 bytes and an optional checksum trailer";
  }
  const std::uintmax_t size = std::filesystem::file_size(index_path, error);
  if (error) return std::nullopt;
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
  if (const std::optional<std::string> refusal = Refusal(index_path, read, info)) {
    std::fprintf(stderr, "%s\n",
                 karve::FormatCode(karve::kErrorCodeFormat,
                                   read ? karve::platform::ErrorInvalidData() : code)
                     .c_str());
    std::fprintf(stderr, "karve-cli: %s\n", refusal->c_str());
    return kExitFailed;
  }
  if (!read) return PrintFailure(index_path, code, status.what);
  if (!info.checksums.present) {
    std::fprintf(stderr, "karve-cli: %s carries no checksums: the parts could not be verified\n",
                 text::QuotePath(index_path).c_str());
  }
  if (line.output == std::filesystem::path("-")) return RunRevertToStream(line, info);
  const std::filesystem::path output = line.output.value_or(info.strFilePath);
  if (line.no_clobber) {
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(output, error))) {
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
        owner, info, progress, karve::platform::SystemFileServices(), output,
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
