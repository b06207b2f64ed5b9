// karve-cli: the command-line front end over the same engine as the dialog.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_bar.h"
#include "cli/quote.h"
#include "cli/size_arg.h"
#include "cli/terminal.h"
#include "engine/failure.h"
#include "engine/index_file.h"
#include "engine/owner.h"
#include "engine/part_check.h"
#include "engine/revert_file.h"
#include "engine/split_file.h"
#include "engine/split_plan.h"
#include "platform/file_services.h"

namespace {

using karve::cli::Quote;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

#ifdef _WIN32
constexpr int kNoSuchFolder = 3;    // ERROR_PATH_NOT_FOUND
constexpr int kNotAFolder = 267;    // ERROR_DIRECTORY
#else
constexpr int kNoSuchFolder = ENOENT;
constexpr int kNotAFolder = ENOTDIR;
#endif

constexpr char kUsage[] =
    "Usage: karve-cli COMMAND [OPTIONS] FILE\n"
    "\n"
    "Splits a file into numbered parts plus an index, and joins them back.\n"
    "\n"
    "Commands:\n"
    "  split FILE     write FILE.INDEX and FILE.PART_1..n, each part one block\n"
    "                 long (the last holds the rest)\n"
    "  revert INDEX   rebuild the file INDEX names (INDEX less '.INDEX') from its\n"
    "                 parts; an existing file of that name is replaced\n"
    "  verify INDEX   check that every part is there, long enough and matches\n"
    "                 the index's checksums; writes nothing\n"
    "  info INDEX     show the plan an index holds and which parts are missing\n"
    "                 or short\n"
    "\n"
    "Options of split:\n"
    "  -b, --block-size SIZE  bytes per part: a number of bytes or a whole number\n"
    "                 with K, M, G or T (binary; KiB, MiB, GiB, TiB too); default\n"
    "                 1M, the smallest; a smaller SIZE becomes 1M\n"
    "  -n, --parts N  the block size that makes N parts, never below 1M\n"
    "  -d, --output-dir DIR   write the index and parts into DIR instead of beside\n"
    "                 FILE, named after FILE's own name\n"
    "Options of revert:\n"
    "  -o, --output FILE      write the rebuilt file to FILE instead\n"
    "Other options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The result (\"Karve OK.\", \"Revert OK.\") goes to standard output; a\n"
    "failure's message and a line naming the file and the cause go to standard\n"
    "error. A progress bar is drawn on standard error when it is a terminal.\n"
    "Ctrl+C stops a split or revert and removes what it had written.\n"
    "\n"
    "Examples:\n"
    "  karve-cli split clip.mp4 -b 700M\n"
    "  karve-cli split clip.mp4 --parts 4 --output-dir /media/stick\n"
    "  karve-cli verify /media/stick/clip.mp4.INDEX &&\n"
    "    karve-cli revert /media/stick/clip.mp4.INDEX -o ~/clip.mp4\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,\n"
    "128 + the signal's number when interrupted (130 for Ctrl+C).\n";

int UsageError(const std::string& text) {
  std::fprintf(stderr, "karve-cli: %s\nTry 'karve-cli --help' for more information.\n",
               text.c_str());
  return kExitUsage;
}

// "karve-cli: 'PATH': <the system's description of CODE> (WHAT)"
void PrintCause(const std::filesystem::path& path, int code, const std::string& what) {
  const std::string_view text = karve::platform::ErrorText(code);
  std::fprintf(stderr, "karve-cli: %s: %.*s", Quote(path).c_str(), static_cast<int>(text.size()),
               text.data());
  if (!what.empty()) std::fprintf(stderr, " (%s)", what.c_str());
  std::fputc('\n', stderr);
}

// A failure before the engine runs, shown the way the engine shows its own.
int PrintFailure(const std::filesystem::path& path, int code, const std::string& what = {}) {
  std::fprintf(stderr, "%s\n", karve::FormatCode(karve::kErrorCodeFormat, code).c_str());
  PrintCause(path, code, what);
  return kExitFailed;
}

// An index that cannot be read, or whose numbers cannot rebuild anything.
int PrintIndexFailure(const std::filesystem::path& index_path, int code) {
  PrintCause(index_path, code, {});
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
      std::fprintf(stderr, "karve-cli: %s: %s\n", Quote(subject).c_str(), what_failed);
    }
    return kExitFailed;
  }

 private:
  std::vector<std::string> messages_;
  std::optional<karve::FailureDetail> failure_;
};

// Handed to every engine run, bar or not: it is how a signal stops the run.
class RunProgress final : public karve::ProgressObserver {
 public:
  RunProgress() {
    if (karve::cli::IsTerminal(stderr))
      bar_ = std::make_unique<karve::cli::ProgressBar>(
          stderr, [] { return karve::cli::TerminalColumns(stderr); });
  }
  ~RunProgress() override {
    if (bar_) bar_->Finish();
  }
  bool OnProgress(std::uint64_t done, std::uint64_t total) override {
    if (bar_) bar_->Update(done, total);
    return karve::cli::StopRequest() == 0;
  }

 private:
  std::unique_ptr<karve::cli::ProgressBar> bar_;
};

template <typename Operation>
int WithProgress(Operation operation) {
  RunProgress progress;
  return operation(&progress);
}

// A run that a signal stopped exits with 128 + its number, as the shell
// reports a process the signal ended. One that finished all the same
// reports what it did.
int Interrupted(int exit_code) {
  const int signal = karve::cli::StopRequest();
  return signal != 0 && exit_code != kExitOk ? 128 + signal : exit_code;
}

// Options of one command: "--name VALUE", "--name=VALUE", "-x VALUE"; "--"
// ends them. Everything else is an operand.
struct OptionSpec {
  std::string_view name;  // long form, without the dashes
  char letter;
  std::optional<std::string_view>* value;
};

// Empty on success, else the usage error to report.
std::string ParseOptions(const std::vector<std::string_view>& args,
                         std::initializer_list<OptionSpec> specs,
                         std::vector<std::string_view>* operands, bool* help) {
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_done || a.size() < 2 || a[0] != '-') {
      operands->push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      *help = true;
      continue;
    }
    const OptionSpec* found = nullptr;
    std::optional<std::string_view> inline_value;
    for (const OptionSpec& spec : specs) {
      if (a.size() == 2 && a[1] == spec.letter) {
        found = &spec;
      } else if (a.starts_with("--") && a.substr(2) == spec.name) {
        found = &spec;
      } else if (a.starts_with("--") && a.substr(2).starts_with(spec.name) &&
                 a.size() > 2 + spec.name.size() && a[2 + spec.name.size()] == '=') {
        found = &spec;
        inline_value = a.substr(3 + spec.name.size());
      }
      if (found) break;
    }
    if (!found) return "unknown option '" + std::string(a) + "'";
    if (!inline_value) {
      if (++i == args.size()) return std::string(a) + " needs a value";
      inline_value = args[i];
    }
    if (*found->value) return "--" + std::string(found->name) + " given twice";
    *found->value = inline_value;
  }
  return {};
}

// An argument as a path: UTF-8 on Windows (see main), native bytes elsewhere.
std::filesystem::path PathArg(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

// A part count as typed: plain decimal, 1 up to the most parts that can be named.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n == 0 || n > karve::kMaxPartCount) return std::nullopt;
  return n;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int Split(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> size_text, parts_text, dir_text;
  std::vector<std::string_view> operands;
  bool help = false;
  if (std::string error = ParseOptions(args,
                                       {{"block-size", 'b', &size_text},
                                        {"parts", 'n', &parts_text},
                                        {"output-dir", 'd', &dir_text}},
                                       &operands, &help);
      !error.empty())
    return UsageError(error);
  if (help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (operands.empty()) return UsageError("split needs a FILE");
  if (operands.size() > 1) return UsageError("split takes one FILE");
  if (size_text && parts_text) return UsageError("--block-size and --parts exclude each other");

  std::optional<std::uint64_t> block_size = karve::MIN_BLOCK_SIZE;
  if (size_text && !(block_size = karve::cli::ParseSize(*size_text))) {
    return UsageError("invalid block size '" + std::string(*size_text) +
                      "' (bytes, or a number with K, M, G or T)");
  }
  std::optional<std::uint64_t> parts;
  if (parts_text && !(parts = ParseCount(*parts_text)))
    return UsageError("invalid part count '" + std::string(*parts_text) + "' (1 to 2147483647)");

  const std::filesystem::path path = PathArg(operands[0]);
  std::filesystem::path output_base = path;
  if (dir_text) {
    const std::filesystem::path dir = PathArg(*dir_text);
    std::error_code ec;
    const auto status = std::filesystem::status(dir, ec);
    if (!std::filesystem::is_directory(status))
      return PrintFailure(dir, std::filesystem::exists(status) ? kNotAFolder : kNoSuchFolder,
                          "the output folder");
    output_base = dir / path.filename();
  }

  // The dialog's road: measure the file, apply the block-count rule to the
  // chosen size, then split.
  NoticeOwner notices;
  karve::SplitInfo info;
  if (const karve::Status q = karve::QuerySplitInfo(path, notices, &info); !q.ok())
    return PrintFailure(path, q.code);
  if (parts) {
    // Never below the smallest block: a small file gives fewer parts.
    info.ullBlockSize =
        std::max(karve::BlockCountFor(info.ullTotalSize, *parts), karve::MIN_BLOCK_SIZE);
  } else {
    info.ullBlockSize = *block_size;
  }
  karve::ComputeBlockCount(info, notices);
  if (parts && info.ullBlockCount != *parts) {
    std::fprintf(stderr,
                 "karve-cli: %s (%s) makes %s, not %" PRIu64
                 ": parts are whole blocks of at least 1M\n",
                 Quote(path).c_str(), karve::cli::FormatBytes(info.ullTotalSize).c_str(),
                 Plural(info.ullBlockCount, "part", "parts").c_str(), *parts);
  }

  karve::cli::CatchStopRequests();
  CollectingOwner owner;
  const int result = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::SplitFile(owner, info, progress, karve::platform::SystemFileServices(),
                            output_base);
  });
  return Interrupted(owner.Report(result, karve::IndexPathFor(output_base),
                                  "the split did not complete"));
}

// Reads INDEX; on failure says why and gives false. A revert says it as the
// dialog's revert would, with the code first.
bool ReadIndex(const std::filesystem::path& index_path, karve::SplitInfo& info, bool as_revert,
               int* exit_code) {
  const karve::Status read = karve::ReadIndexFile(index_path, &info);
  if (read.ok()) return true;
  *exit_code =
      as_revert ? PrintFailure(index_path, read.code) : PrintIndexFailure(index_path, read.code);
  return false;
}

// One INDEX operand and the options given; false with *exit_code set otherwise.
bool IndexOperand(const char* command, const std::vector<std::string_view>& args,
                  std::initializer_list<OptionSpec> specs, std::filesystem::path* index_path,
                  int* exit_code) {
  std::vector<std::string_view> operands;
  bool help = false;
  if (std::string error = ParseOptions(args, specs, &operands, &help); !error.empty()) {
    *exit_code = UsageError(error);
    return false;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    *exit_code = kExitOk;
    return false;
  }
  if (operands.size() != 1) {
    *exit_code = UsageError(std::string(command) + " takes exactly one INDEX");
    return false;
  }
  *index_path = PathArg(operands[0]);
  return true;
}

int Revert(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> output_text;
  std::filesystem::path index_path;
  int exit_code = kExitOk;
  if (!IndexOperand("revert", args, {{"output", 'o', &output_text}}, &index_path, &exit_code))
    return exit_code;
  if (output_text && output_text->empty()) return UsageError("--output needs a FILE");

  karve::SplitInfo info;
  if (!ReadIndex(index_path, info, true, &exit_code)) return exit_code;
  if (!info.checksums.present) {
    std::fprintf(stderr,
                 "karve-cli: %s carries no checksums: the parts could not be verified\n",
                 Quote(index_path).c_str());
  }
  const std::filesystem::path output =
      output_text ? PathArg(*output_text) : info.strFilePath;

  karve::cli::CatchStopRequests();
  CollectingOwner owner;
  const int result = WithProgress([&](karve::ProgressObserver* progress) {
    return karve::RevertFile(owner, info, progress, karve::platform::SystemFileServices(), output);
  });
  return Interrupted(owner.Report(result, output, "the revert did not complete"));
}

// "'F.PART_2': missing (No such file or directory)", "'F.PART_3': short, 2 of 3 bytes".
std::string DescribeProblem(const karve::PartProblem& p) {
  std::string text = Quote(p.path) + ": ";
  switch (p.state) {
    case karve::PartState::kMissing: {
      text += "missing";
      if (p.code != 0) text += " (" + std::string(karve::platform::ErrorText(p.code)) + ")";
      text += ", needs " + std::to_string(p.need) + " bytes";
      break;
    }
    case karve::PartState::kShort:
      text += "short, " + std::to_string(p.have) + " of " + std::to_string(p.need) + " bytes";
      break;
    case karve::PartState::kMismatch:
      text += "does not match the index's checksum";
      break;
    case karve::PartState::kOk:
      text += "ok";
      break;
  }
  return text;
}

// "2 of 5 parts are missing, short or do not match (1 missing, 1 short)"
std::string SummariseProblems(const karve::PartCheck& check) {
  std::uint64_t missing = 0, short_parts = 0, mismatching = 0;
  for (const auto& p : check.problems) {
    if (p.state == karve::PartState::kMissing) ++missing;
    if (p.state == karve::PartState::kShort) ++short_parts;
    if (p.state == karve::PartState::kMismatch) ++mismatching;
  }
  std::string kinds;
  auto add = [&](std::uint64_t n, const char* what) {
    if (n == 0) return;
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(n) + " " + what;
  };
  add(missing, "missing");
  add(short_parts, "short");
  add(mismatching, "not matching its checksum");
  std::string text = std::to_string(check.problem_count()) + " of " +
                     Plural(check.parts_needed, "part", "parts") +
                     (check.problem_count() == 1 ? " is" : " are") +
                     " missing, short or damaged";
  // Past the listed ones the engine only counts.
  if (check.unlisted_problems == 0) text += " (" + kinds + ")";
  return text;
}

// One line for each problem listed, at most `limit`, then how many more.
void ListProblems(const karve::PartCheck& check, std::size_t limit, const char* indent) {
  std::size_t shown = 0;
  for (; shown < check.problems.size() && shown < limit; ++shown)
    std::printf("%s%s\n", indent, DescribeProblem(check.problems[shown]).c_str());
  if (check.problem_count() > shown)
    std::printf("%s... and %" PRIu64 " more\n", indent, check.problem_count() - shown);
}

int Verify(const std::vector<std::string_view>& args) {
  std::filesystem::path index_path;
  int exit_code = kExitOk;
  if (!IndexOperand("verify", args, {}, &index_path, &exit_code)) return exit_code;
  karve::SplitInfo info;
  if (!ReadIndex(index_path, info, false, &exit_code)) return exit_code;
  if (!info.checksums.present) {
    std::fprintf(stderr,
                 "karve-cli: %s carries no checksums: the parts could only be checked for "
                 "presence and size\n",
                 Quote(index_path).c_str());
  }

  karve::cli::CatchStopRequests();
  karve::PartCheck check{};
  karve::Status status;
  {
    RunProgress progress;
    status = karve::CheckParts(info, info.checksums.present, &check, &progress);
  }
  if (!status.ok()) {
    PrintCause(status.path.empty() ? index_path : status.path, status.code, status.what);
    return Interrupted(kExitFailed);
  }
  ListProblems(check, karve::PartCheck::kMaxListed, "");
  const std::string parts = Plural(check.parts_needed, "part", "parts");
  if (!check.ok()) {
    std::printf("%s: the file cannot be rebuilt.\n", SummariseProblems(check).c_str());
    return kExitFailed;
  }
  if (check.checksums_compared)
    std::printf("All %s are there and match the index's checksums.\n", parts.c_str());
  else
    std::printf("All %s are there at full size (not compared: the index carries no checksums).\n",
                parts.c_str());
  return kExitOk;
}

// "2097155 bytes (2.0 MiB)"
std::string Bytes(std::uint64_t n) {
  std::string text = Plural(n, "byte", "bytes");
  if (n >= 1024) text += " (" + karve::cli::FormatBytes(n) + ")";
  return text;
}

int Info(const std::vector<std::string_view>& args) {
  // Each missing or short part gets a line, up to this many; then a count.
  constexpr std::size_t kListedProblems = 20;

  std::filesystem::path index_path;
  int exit_code = kExitOk;
  if (!IndexOperand("info", args, {}, &index_path, &exit_code)) return exit_code;
  karve::SplitInfo info;
  if (!ReadIndex(index_path, info, false, &exit_code)) return exit_code;

  std::printf("Index:        %s\n", Quote(index_path).c_str());
  std::printf("Rebuilds:     %s\n", Quote(info.strFilePath).c_str());
  std::printf("Total size:   %s\n", Bytes(info.ullTotalSize).c_str());
  std::printf("Block size:   %s\n", Bytes(info.ullBlockSize).c_str());
  std::printf("Block count:  %" PRIu64 "\n", info.ullBlockCount);
  if (info.checksums.present) {
    std::printf("Checksums:    XXH3-128, one for each part and one for the whole file\n");
    std::printf("File hash:    %s\n", info.checksums.file.ToHex().c_str());
  } else {
    std::printf("Checksums:    none; the parts can be checked for presence and size only\n");
  }

  karve::PartCheck check{};
  if (const karve::Status status = karve::CheckParts(info, false, &check); !status.ok()) {
    PrintCause(status.path.empty() ? index_path : status.path, status.code, status.what);
    return kExitFailed;
  }
  std::string holding = Plural(check.parts_needed, "part holds", "parts hold") + " data";
  if (check.parts_needed != info.ullBlockCount) holding += "; the others are empty and need not exist";
  std::printf("Parts:        %s\n", holding.c_str());
  if (check.ok()) {
    std::printf("All parts are there at full size.\n");
    return kExitOk;
  }
  ListProblems(check, kListedProblems, "  ");
  std::printf("%s.\n", SummariseProblems(check).c_str());
  return kExitFailed;
}

int Run(const std::vector<std::string_view>& args) {
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  const std::string_view command = args[0];
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "-V" || command == "--version") {
    std::printf("karve-cli %s\n", KARVE_VERSION);
    return kExitOk;
  }
  if (command == "split") return Split(rest);
  if (command == "revert") return Revert(rest);
  if (command == "verify") return Verify(rest);
  if (command == "info") return Info(rest);
  return UsageError("unknown command '" + std::string(command) + "'");
}

// Whatever the command said is only said once it has reached its file: a
// full disk or a closed pipe under standard output is a failure too.
int CloseStandardOutput(int exit_code) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::fclose(stdout) == 0)
    return exit_code;
  const int error = errno;
  std::fprintf(stderr, "karve-cli: cannot write to standard output%s%s\n", error ? ": " : "",
               error ? std::strerror(error) : "");
  return exit_code == kExitOk ? kExitFailed : exit_code;
}

}  // namespace

#ifdef _WIN32

// The arguments as UTF-8, whatever the console's code page, and UTF-8 out.
int main() {
  int argc = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> utf8;
  for (int i = 1; wide != nullptr && i < argc; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
    text.resize(text.size() - 1);
    utf8.push_back(std::move(text));
  }
  ::LocalFree(wide);
  ::SetConsoleOutputCP(CP_UTF8);
  return CloseStandardOutput(Run(std::vector<std::string_view>(utf8.begin(), utf8.end())));
}

#else

int main(int argc, char** argv) {
  return CloseStandardOutput(Run(std::vector<std::string_view>(argv + 1, argv + argc)));
}

#endif
