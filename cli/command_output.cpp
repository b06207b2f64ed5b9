/*
 * Turns the engine's results into what the command line tool prints and the exit codes it ends
 * with. Failures, notices and progress go to stderr, while the lists of parts go to stdout.
 * Reading an index runs through a chain: the engine reads it, the path is checked for being some
 * other file, the failure is printed, and a surviving copy is pointed out. During a run the
 * progress callbacks draw the bar and poll StopRequest; afterwards the final status becomes a
 * message and an exit code, which Interrupted can replace when a signal arrived.
 */
#include "cli/command_output.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "cli/commands.h"
#include "cli/terminal.h"
#include "engine/index/index_file.h"
#include "engine/recovery/index_copy.h"
#include <cerrno>

#include "platform/file_services.h"
#include "text/file_names.h"
#include "text/json_text.h"
#include "text/outcome_text.h"
#include "text/progress_text.h"
#include "text/sizes.h"

namespace karve::cli {
namespace {

// An index that cannot be read, or whose numbers cannot rebuild anything.
int PrintIndexFailure(const std::filesystem::path& index_path, int code, const std::string& what) {
  // Prints the cause alone. PrintFailure puts a line with the formatted code before it, and
  // ReadIndex picks that one when it acts for a revert.
  PrintCause(index_path, code, what);
  return kExitFailed;
}

}  // namespace

// ProblemJson writes these words as they are, so changing one changes the output that scripts
// read.
const char* StateWord(karve::PartState state) {
  switch (state) {
    case karve::PartState::kMissing:
      return "missing";
    case karve::PartState::kShort:
      return "short";
    case karve::PartState::kMismatch:
      return "mismatch";
    case karve::PartState::kOk:
      break;
  }
  return "ok";
}

// `number_key` goes in unescaped and must be a plain word. A short part 3 gives "part":3, its
// path, "state":"short","need":1000,"have":400.
std::string ProblemJson(const karve::SetFileProblem& p, const char* number_key) {
  return std::string("{\"") + number_key + "\":" + std::to_string(p.number) +
         ",\"path\":" + text::JsonPath(p.path) + ",\"state\":\"" + StateWord(p.state) +
         "\",\"need\":" + std::to_string(p.need) + ",\"have\":" + std::to_string(p.have) + "}";
}

std::string DescribeProblem(const karve::SetFileProblem& p, bool recovery_file) {
  const std::string kind = recovery_file ? "recovery file " : "";
  std::string text = text::QuotePath(p.path) + ": ";
  switch (p.state) {
    case karve::PartState::kMissing:
      // A file that is there but cannot be read is not "missing": its
      // owner would look for it, not at the disk or its permissions.
      text += kind + (p.absent() ? "missing" : "unreadable");
      // A code of 0 means there is no system error to quote, so the brackets are left out.
      if (p.code != 0) text += " (" + std::string(karve::platform::ErrorText(p.code)) + ")";
      // A recovery file's size is the same for all, and said elsewhere.
      if (!recovery_file) text += ", needs " + std::to_string(p.need) + " bytes";
      break;
    case karve::PartState::kShort:
      text +=
          kind + "short, " + std::to_string(p.have) + " of " + std::to_string(p.need) + " bytes";
      break;
    case karve::PartState::kMismatch:
      text += kind + "does not match the index's checksum";
      break;
    case karve::PartState::kOk:
      text += "ok";
      break;
  }
  return text;
}

// Builds one object on one line, without a newline at its end. `checksums` tells whether the index
// carries any, `checksums_compared` whether the caller had them compared, so a reader can tell an
// "ok" by size from one by content. `unlisted_problems` counts what the array leaves out.
std::string PartsJson(const std::filesystem::path& index_path, const karve::SplitInfo& info,
                      const karve::IndexChecksums& sums, const karve::PartCheck& check,
                      bool compared) {
  const auto number = [](std::uint64_t n) { return std::to_string(n); };
  std::string j = "{\"index\":" + text::JsonPath(index_path);
  j += ",\"rebuilds\":" + text::JsonPath(info.strFilePath);
  j += ",\"total_size\":" + number(info.ullTotalSize);
  j += ",\"block_size\":" + number(info.ullBlockSize);
  j += ",\"block_count\":" + number(info.ullBlockCount);
  j += ",\"parts_with_data\":" + number(check.parts_needed);
  j += std::string(",\"checksums\":") + (sums.present ? "true" : "false");
  j += ",\"file_hash\":" + (sums.present ? text::JsonString(sums.file.ToHex()) : "null");
  j += std::string(",\"checksums_compared\":") + (compared ? "true" : "false");
  j += std::string(",\"ok\":") + (check.ok() ? "true" : "false");
  j += ",\"problems\":[";
  for (std::size_t i = 0; i < check.problems.size(); ++i)
    j += (i == 0 ? "" : ",") + ProblemJson(check.problems[i], "part");
  j += "],\"unlisted_problems\":" + number(check.unlisted_problems) + "}";
  return j;
}

void PrintCause(const std::filesystem::path& path, int code, const std::string& what) {
  std::fprintf(stderr, "karve-cli: %s\n",
               text::FailureLine(path, karve::platform::ErrorText(code), what).c_str());
}

// Writes two lines, the formatted code and then the cause, and returns the failing exit code so
// that a caller can return it directly.
int PrintFailure(const std::filesystem::path& path, int code, const std::string& what) {
  std::fprintf(stderr, "%s\n", karve::FormatCode(karve::kErrorCodeFormat, code).c_str());
  PrintCause(path, code, what);
  return kExitFailed;
}

// Prints the reason itself before returning false, so the caller only has to stop. Links are
// followed: a link to a folder passes.
bool IsOutputFolder(karve::platform::FileServices& fs, const std::filesystem::path& dir) {
#ifdef _WIN32
  constexpr int kNoSuchFolder = 3;  // ERROR_PATH_NOT_FOUND
  constexpr int kNotAFolder = 267;  // ERROR_DIRECTORY
#else
  constexpr int kNoSuchFolder = ENOENT;
  constexpr int kNotAFolder = ENOTDIR;
#endif
  using karve::platform::FileKind;
  FileKind kind;
  // A path whose kind cannot be found out is reported like a missing one.
  if (!fs.GetPathKind(dir, karve::platform::FollowLink::kYes, &kind)) kind = FileKind::kMissing;
  if (kind == FileKind::kFolder) return true;
  PrintFailure(dir, kind == FileKind::kMissing ? kNoSuchFolder : kNotAFolder, "the output folder");
  return false;
}

// Gives a reason only when the path is plainly something other than an index. Nothing is returned
// for a missing or unreadable file or for an index that may be damaged, and the error from reading
// it then stands.
std::optional<std::string> NotAnIndex(karve::platform::FileServices& fs,
                                      const std::filesystem::path& index_path, bool read,
                                      const karve::IndexChecksums& sums) {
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
  // Not of an index's length, no trailer's tag after the first 24 bytes,
  // and those describe nothing to rebuild: some other file, not a damaged
  // index.
  if (size != karve::kIndexFileSize && !(read && sums.present)) {
    // Room for the first 24 bytes and the 8 of a trailer's tag. A file of 30 bytes fills only 30
    // of the 32, so it cannot hold a whole tag and counts as having none.
    std::array<std::byte, karve::kIndexFileSize + 8> head{};
    const auto got = static_cast<std::size_t>(std::min<std::uint64_t>(size, head.size()));
    karve::SplitInfo first;
    karve::IndexChecksums none;
    // Every condition must hold before the file is called foreign. A failed read, a tag in place,
    // or 24 bytes that do describe a rebuild leave it to be reported as an index. Only those 24
    // bytes are decoded, so what follows them cannot make the decoding fail.
    if (fs.ReadAt(file.get(), 0, head.data(), got) &&
        !(got == head.size() &&
          std::equal(head.begin() + karve::kIndexFileSize, head.end(),
                     reinterpret_cast<const std::byte*>(karve::kTrailerMagic))) &&
        karve::DecodeIndexFile(head.data(), karve::kIndexFileSize, &first, &none).ok() &&
        !karve::DescribesRebuild(first)) {
      return name + " is not a Karve index: " + holds +
             "; an index holds 24 bytes and an optional checksum trailer";
    }
  }
  return std::nullopt;
}

// `info` and `sums` are for use only after true, and `exit_code` is set only on false, when the
// message has already been printed.
bool ReadIndex(const std::filesystem::path& index_path, karve::SplitInfo& info,
               karve::IndexChecksums& sums, bool as_revert, int* exit_code) {
  const karve::Status read =
      karve::ReadSetIndex(karve::platform::SystemFileServices(), index_path, &info, &sums);
  // Asked even after a successful read, because a longer file without a trailer can be read and
  // still describe nothing to rebuild. In that case the status has no error code, and the invalid
  // data code stands in for it below.
  if (const std::optional<std::string> refusal =
          NotAnIndex(karve::platform::SystemFileServices(), index_path, read.ok(), sums)) {
    if (as_revert) {
      std::fprintf(stderr, "%s\n",
                   karve::FormatCode(karve::kErrorCodeFormat,
                                     read.ok() ? karve::platform::ErrorInvalidData() : read.code())
                       .c_str());
    }
    std::fprintf(stderr, "karve-cli: %s\n", refusal->c_str());
    *exit_code = kExitFailed;
    return false;
  }
  if (read.ok()) return true;
  // The engine's reason (a damaged trailer, a count past any set) says more
  // than the code's text alone.
  *exit_code = as_revert ? PrintFailure(index_path, read.code(), karve::FailureAccount(read))
                         : PrintIndexFailure(index_path, read.code(), karve::FailureAccount(read));
  // Comes after the failure, so the way out is the last thing the user sees.
  HintLostIndex(index_path, read);
  return false;
}

// A path of plain characters stays bare; any other character, such as a space, brings quotes. An
// empty path is quoted too, since a bare one would vanish from the command line.
std::string ShellWord(const std::filesystem::path& path) {
  const std::string bytes = text::PathBytes(path);
  const bool plain = !bytes.empty() && bytes.find_first_not_of(
                                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789._-+,:@/"
#ifdef _WIN32
                                           "\\"
#endif
                                           ) == std::string::npos;
  if (plain) return bytes;
#ifdef _WIN32
  return "\"" + bytes + "\"";
#else
  return text::QuoteName(bytes);
#endif
}

bool HintLostIndex(const std::filesystem::path& index_path, const karve::Status& read) {
  // Only a lost, damaged or cut index can be helped by a copy. For other failures, such as a
  // refused access, nothing is searched.
  if (!read.IsNotFound() && !read.IsDamaged() && !read.IsShortFile()) return false;
  karve::FoundIndexCopy copy;
  if (!karve::FindIndexCopy(karve::platform::SystemFileServices(), index_path, &copy).ok() ||
      !copy.found)
    return false;
  std::fprintf(stderr,
               "karve-cli: %s holds a copy of the index; run karve-cli repair %s to put it "
               "back\n",
               text::QuotePath(copy.recovery_path).c_str(), text::QuotePath(index_path).c_str());
  return true;
}

std::string AllThere(std::uint64_t n, const char* one, const char* many, const char* how_one,
                     const char* how_many) {
  if (n == 1) return std::string("The 1 ") + one + " is there " + how_one;
  return "All " + std::to_string(n) + " " + many + " are there " + how_many;
}

// True means the stop has been reported, and the caller must not print a failure as well.
bool ReportedStop(const karve::Status& failure) {
  if (!failure.IsCancelled()) return false;
  std::fprintf(stderr, "karve-cli: stopped; nothing was changed\n");
  return true;
}

void PrintNotice(const char* text) { std::fprintf(stderr, "%s\n", text); }

int ReportRun(const karve::Status& status, const char* ok_message, bool quiet,
              std::FILE* success_stream, const std::vector<std::int32_t>& rebuilt) {
  if (status.ok()) {
    // Quiet silences success alone; failures below are still printed.
    if (quiet) return kExitOk;
    std::fprintf(success_stream, "%s\n", ok_message);
    if (!rebuilt.empty())
      std::fprintf(success_stream, "%s\n", text::RebuiltOutcome(rebuilt).c_str());
    return kExitOk;
  }
  // Tested before the general failure, so that a stop the user asked for does not read as an
  // error.
  if (ReportedStop(status)) return kExitFailed;
  std::fprintf(stderr, "%s\n", karve::FailureMessage(status).c_str());
  PrintCause(status.path(), status.code(), karve::FailureAccount(status));
  return kExitFailed;
}

RunProgress::RunProgress() {
  // With stderr sent to a file or pipe there is no bar, and `bar_` stays null, which the other
  // methods check for. The width is passed as a function, so it can be asked for again during the
  // run.
  if (IsTerminal(stderr))
    bar_ = std::make_unique<ProgressBar>(stderr, [] { return TerminalColumns(stderr); });
}

RunProgress::~RunProgress() {
  if (bar_) bar_->Finish();
}

bool RunProgress::OnProgress(std::uint64_t done, std::uint64_t total) {
  if (bar_) bar_->Update(done, total);
  // False, once a signal has come in, asks the engine to stop; the run then ends as cancelled and
  // reaches ReportedStop.
  return StopRequest() == 0;
}

bool RunProgress::OnWaiting(const std::filesystem::path& set, bool first) {
  // Later calls for the same wait only poll for a stop, so the line is not repeated.
  if (first) std::fprintf(stderr, "karve-cli: %s\n", text::WaitingForSetText(set).c_str());
  return StopRequest() == 0;
}

void RunProgress::OnUnlocked(const std::filesystem::path& set) {
  std::fprintf(stderr, "karve-cli: %s\n", text::UnlockedSetText(set).c_str());
}

int Interrupted(int exit_code) {
  const int signal = StopRequest();
  // Follows the shell's convention: an interrupt, signal 2, gives 130. A run that succeeded before
  // the signal took effect keeps its success.
  return signal != 0 && exit_code != kExitOk ? 128 + signal : exit_code;
}

std::string Plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Two missing parts and a short one out of ten give "3 of 10 parts are missing, short or damaged
// (2 missing, 1 short)".
std::string SummariseProblems(const karve::PartCheck& check) {
  std::uint64_t missing = 0, unreadable = 0, short_parts = 0, mismatching = 0;
  for (const auto& p : check.problems) {
    // As in DescribeProblem, a part that is there but cannot be read is counted apart from an
    // absent one.
    if (p.state == karve::PartState::kMissing) ++(p.absent() ? missing : unreadable);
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
  add(unreadable, "unreadable");
  add(short_parts, "short");
  add(mismatching, "not matching its checksum");
  std::string text = std::to_string(check.problem_count()) + " of " +
                     Plural(check.parts_needed, "part", "parts") +
                     (check.problem_count() == 1 ? " is" : " are") + " missing, short or damaged";
  // Past the listed ones the engine only counts.
  if (check.unlisted_problems == 0) text += " (" + kinds + ")";
  // The kinds were counted from the listed problems alone, so with unlisted ones they would not
  // add up to the total and are left out.
  return text;
}

void ListProblems(const karve::PartCheck& check, std::size_t limit, const char* indent) {
  std::size_t shown = 0;
  for (; shown < check.problems.size() && shown < limit; ++shown)
    std::printf("%s%s\n", indent, DescribeProblem(check.problems[shown], false).c_str());
  // The rest covers both listed problems past `limit` and those only counted: 25 problems with a
  // limit of 3 print three lines and "... and 22 more". A limit of 0 prints just that last line.
  if (check.problem_count() > shown)
    std::printf("%s... and %" PRIu64 " more\n", indent, check.problem_count() - shown);
}

void PrintWrittenSet(const karve::SplitInfo& written, const std::filesystem::path& output_base) {
  const std::uint64_t parts = karve::PartsWithData(written);
  for (std::uint64_t n = 1; n <= parts; ++n) {
    // Part numbers start at 1 and offsets at 0: with blocks of 1000 bytes, part 3 starts at 2000.
    // The size is worked out from the offset, as the last part may be shorter.
    const std::uint64_t offset = (n - 1) * written.ullBlockSize;
    std::printf(
        "wrote %s (%s)\n",
        text::QuotePath(karve::PartPathFor(output_base, static_cast<std::int32_t>(n))).c_str(),
        text::ByteSize(karve::PartSizeAt(written, offset)).c_str());
  }
  std::printf("wrote %s\n", text::QuotePath(karve::IndexPathFor(output_base)).c_str());
  // A bare file name has no parent path, so the current folder is shown as "." instead of an empty
  // name.
  const std::filesystem::path folder = output_base.parent_path();
  std::printf("%s in %s\n",
              text::SplitOutcome(written.ullTotalSize, written.ullBlockSize, parts).c_str(),
              text::QuotePath(folder.empty() ? "." : folder).c_str());
}

}  // namespace karve::cli
