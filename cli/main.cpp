// karve-cli: the command-line front end over the same engine as the dialog.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_bar.h"
#include "cli/size_arg.h"
#include "engine/failure.h"
#include "engine/index_file.h"
#include "engine/owner.h"
#include "engine/revert_file.h"
#include "engine/split_file.h"
#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: karve-cli COMMAND [ARGS]\n"
    "\n"
    "Splits a file into numbered parts plus an index, and joins them back.\n"
    "\n"
    "Commands:\n"
    "  split FILE [--block-size SIZE]\n"
    "                 write FILE.INDEX and FILE.PART_1..n of SIZE bytes each\n"
    "                 (the last holds the rest). SIZE is bytes or a number with\n"
    "                 K, M, G or T (binary; KiB, MiB, GiB, TiB also accepted);\n"
    "                 default 1M, the smallest; a smaller SIZE becomes 1M.\n"
    "                 -b SIZE and --block-size=SIZE work too.\n"
    "  revert INDEX   rebuild the file INDEX names (INDEX less '.INDEX') from\n"
    "                 its parts; an existing file of that name is replaced\n"
    "  info INDEX     show the plan an index file holds and check its parts\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The result (\"Karve OK.\", \"Revert OK.\") goes to standard output; a\n"
    "failure's message and a line naming the file and the cause go to standard\n"
    "error. A progress bar is drawn on standard error when it is a terminal.\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed, 2 on a usage error.\n";

int UsageError(const std::string& text) {
  std::fprintf(stderr, "karve-cli: %s\nTry 'karve-cli --help' for more information.\n",
               text.c_str());
  return kExitUsage;
}

// "karve-cli: PATH: <the system's description of CODE> (WHAT)"
void PrintCause(const std::filesystem::path& path, int code, const std::string& what) {
  const std::string_view text = karve::platform::ErrorText(code);
  std::fprintf(stderr, "karve-cli: %s: %.*s", path.c_str(), static_cast<int>(text.size()),
               text.data());
  if (!what.empty()) std::fprintf(stderr, " (%s)", what.c_str());
  std::fputc('\n', stderr);
}

// A failure before the engine runs, shown the way the engine shows its own.
int PrintFailure(const std::filesystem::path& path, int code) {
  std::fprintf(stderr, "%s\n", karve::FormatCode(karve::kErrorCodeFormat, code).c_str());
  PrintCause(path, code, {});
  return kExitFailed;
}

// Notices that do not end the command (the block-size limit) go out at once.
class NoticeOwner final : public karve::Owner {
 public:
  void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
};

// Holds what the engine shows until its result says which stream it belongs on.
class CollectingOwner final : public karve::Owner {
 public:
  void ShowMessage(const std::string& text) override { messages_.push_back(text); }
  void NoteFailure(const karve::FailureDetail& detail) override { failure_ = detail; }

  // The engine's messages verbatim, then on failure a line naming the file and
  // the cause. `what_failed` stands in when the engine noted no detail.
  int Report(int result, const std::filesystem::path& subject, const char* what_failed) const {
    std::FILE* out = result == 1 ? stdout : stderr;
    for (const auto& m : messages_) std::fprintf(out, "%s\n", m.c_str());
    if (result == 1) return kExitOk;
    if (failure_) {
      PrintCause(failure_->path, failure_->code, failure_->what);
    } else {
      std::fprintf(stderr, "karve-cli: %s: %s\n", subject.c_str(), what_failed);
    }
    return kExitFailed;
  }

 private:
  std::vector<std::string> messages_;
  std::optional<karve::FailureDetail> failure_;
};

// Runs `operation` with a progress bar on stderr when a person is watching.
template <typename Operation>
int WithProgress(Operation operation) {
  if (!::isatty(STDERR_FILENO)) return operation(nullptr);
  karve::cli::ProgressBar bar(stderr);
  const int result = operation(&bar);
  bar.Finish();
  return result;
}

int Split(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> file;
  std::string_view size_text = "1M";
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (!options_done && (a == "--block-size" || a == "-b")) {
      if (++i == args.size()) return UsageError(std::string(a) + " needs a SIZE");
      size_text = args[i];
    } else if (!options_done && a.starts_with("--block-size=")) {
      size_text = a.substr(std::strlen("--block-size="));
    } else if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + std::string(a) + "'");
    } else if (file) {
      return UsageError("split takes one FILE");
    } else {
      file = a;
    }
  }
  if (!file) return UsageError("split needs a FILE");
  const std::optional<std::uint64_t> block_size = karve::cli::ParseSize(size_text);
  if (!block_size) {
    return UsageError("invalid block size '" + std::string(size_text) +
                      "' (bytes, or a number with K, M, G or T)");
  }

  // The dialog's road: measure the file, apply the block-count rule to the
  // chosen size, then split.
  const std::filesystem::path path(*file);
  NoticeOwner notices;
  karve::SplitInfo info;
  if (const karve::QueryResult q = karve::QuerySplitInfo(info, notices, path); !q)
    return PrintFailure(path, q.error_code);
  info.ullBlockSize = *block_size;
  karve::ComputeBlockCount(info, notices);

  CollectingOwner owner;
  const int result = WithProgress(
      [&](karve::ProgressObserver* progress) { return karve::SplitFile(owner, info, progress); });
  return owner.Report(result, karve::IndexPathFor(path), "the split did not complete");
}

int Revert(const std::filesystem::path& index_path) {
  karve::SplitInfo info;
  int code = 0;
  if (karve::ReadIndexFile(index_path, info, &code) != 1) return PrintFailure(index_path, code);

  CollectingOwner owner;
  const int result = WithProgress(
      [&](karve::ProgressObserver* progress) { return karve::RevertFile(owner, info, progress); });
  return owner.Report(result, info.strFilePath, "the revert did not complete");
}

int Info(const std::filesystem::path& index_path) {
  karve::SplitInfo info;
  int code = 0;
  if (karve::ReadIndexFile(index_path, info, &code) != 1) {
    std::fprintf(stderr, "karve-cli: %s: %.*s\n", index_path.c_str(),
                 static_cast<int>(karve::platform::ErrorText(code).size()),
                 karve::platform::ErrorText(code).data());
    return kExitFailed;
  }
  std::printf("Index:        %s\n", index_path.c_str());
  std::printf("Rebuilds:     %s\n", info.strFilePath.c_str());
  std::printf("Total size:   %" PRIu64 "\n", info.ullTotalSize);
  std::printf("Block size:   %" PRIu64 "\n", info.ullBlockSize);
  std::printf("Block count:  %" PRIu64 "\n", info.ullBlockCount);

  if (!karve::DescribesRebuild(info)) {
    std::fprintf(stderr, "karve-cli: %s: the index cannot describe a rebuild\n",
                 index_path.c_str());
    return kExitFailed;
  }

  auto& fs = karve::platform::SystemFileServices();
  bool complete = true;
  std::uint64_t offset = 0;
  for (std::uint64_t n = 1; n <= info.ullBlockCount; ++n) {
    const std::uint64_t need = karve::PartSizeAt(info, offset);
    offset += need;
    const auto part = karve::PartPathFor(info.strFilePath, static_cast<std::int32_t>(n));
    karve::platform::ScopedFile file(fs, fs.OpenForRead(part));
    std::uint64_t have = 0;
    if (!file.valid() || !fs.GetSize(file.get(), &have)) {
      if (need == 0) {
        std::printf("  %s: not needed\n", part.c_str());
        continue;
      }
      const auto text = karve::platform::ErrorText(fs.LastError());
      std::printf("  %s: missing (%.*s), needs %" PRIu64 " bytes\n", part.c_str(),
                  static_cast<int>(text.size()), text.data(), need);
      complete = false;
    } else if (have < need) {
      std::printf("  %s: short, %" PRIu64 " of %" PRIu64 " bytes\n", part.c_str(), have, need);
      complete = false;
    } else {
      std::printf("  %s: ok, %" PRIu64 " bytes\n", part.c_str(), need);
    }
  }
  std::printf(complete ? "All parts are there.\n" : "Some parts are missing or short.\n");
  return complete ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string_view command = args[0];
  if (command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    std::printf("karve-cli %s\n", KARVE_VERSION);
    return kExitOk;
  }
  if (command == "split") return Split({args.begin() + 1, args.end()});
  if (command == "revert") {
    if (args.size() != 2) return UsageError("revert takes exactly one INDEX");
    return Revert(std::filesystem::path(args[1]));
  }
  if (command == "info") {
    if (args.size() != 2) return UsageError("info takes exactly one INDEX");
    return Info(std::filesystem::path(args[1]));
  }
  return UsageError("unknown command '" + std::string(command) + "'");
}
