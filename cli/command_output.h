// What the commands share: how a result or a failure is reported, the
// progress observer handed to the engine, the index read, and the lines that
// describe missing, short or damaged parts.
#ifndef KARVE_CLI_COMMAND_OUTPUT_H_
#define KARVE_CLI_COMMAND_OUTPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress_bar.h"
#include "engine/status.h"
#include "text/messages.h"
#include "engine/progress_observer.h"
#include "engine/io/part_check.h"
#include "engine/index/index_checksums.h"
#include "engine/index/split_plan.h"
#include "platform/file_services.h"

namespace karve::cli {

// "karve-cli: 'PATH': <the system's description of CODE> (WHAT)"
void PrintCause(const std::filesystem::path& path, int code, const std::string& what);

// A failure before the engine runs, shown the way the engine shows its own;
// gives kExitFailed.
int PrintFailure(const std::filesystem::path& path, int code, const std::string& what = {});
// Whether `dir`, named by -d or -o, is a folder to write into; when it is
// not, says so with the system's code for a missing folder or a file.
bool IsOutputFolder(karve::platform::FileServices& fs, const std::filesystem::path& dir);

// Why INDEX is no index, in words that say what it is instead ("'clip.mp4'
// is not a Karve index: ..."), from what stands at its path, its first
// bytes and, when `read`, the checksums read from it; nothing when it may
// well be one and the system's cause says it all.
std::optional<std::string> NotAnIndex(karve::platform::FileServices& fs,
                                      const std::filesystem::path& index_path, bool read,
                                      const karve::IndexChecksums& sums);

// Reads INDEX; on failure, or when it is no index at all, says why and gives
// false. A revert says it as the
// dialog's revert would, with the code first.
bool ReadIndex(const std::filesystem::path& index_path, karve::SplitInfo& info,
               karve::IndexChecksums& sums, bool as_revert, int* exit_code);
// After an index failed to read with `read`: when it is lost or damaged and
// a recovery file of its set holds a sound copy, says so on standard error,
// with the repair that puts it back. True when it did.
bool HintLostIndex(const std::filesystem::path& index_path, const karve::Status& read);

// A notice that does not end the command (the block-size limit), at once.
void PrintNotice(const char* text);

// An engine run's result, said as the command line says it: on success
// `ok_message` (then the parts rebuilt, if any) on `success_stream`, nothing
// when quiet; on failure its message and a line naming the file and the
// cause on standard error, or for the user's own stop one plain line.
// Gives the exit code.
int ReportRun(const karve::Status& status, const char* ok_message, bool quiet,
              std::FILE* success_stream = stdout, const std::vector<std::int32_t>& rebuilt = {});

// Handed to every engine run, bar or not: it is how a signal stops the run.
class RunProgress final : public karve::ProgressObserver {
 public:
  RunProgress();
  ~RunProgress() override;
  bool OnProgress(std::uint64_t done, std::uint64_t total) override;
  // "karve-cli: waiting for another Karve working on 'F'", once.
  bool OnWaiting(const std::filesystem::path& set, bool first) override;
  // "karve-cli: reading 'F' without its lock: it lies on a read-only medium".
  void OnUnlocked(const std::filesystem::path& set) override;

 private:
  std::unique_ptr<ProgressBar> bar_;
};

template <typename Operation>
auto WithProgress(Operation operation) {
  RunProgress progress;
  return operation(&progress);
}

// A run that a signal stopped exits with 128 + its number, as the shell
// reports a process the signal ended. One that finished all the same
// reports what it did.
int Interrupted(int exit_code);

// The user's own stop is no failure: one plain line, no error code. True
// when `failure` was one and the line is printed.
bool ReportedStop(const karve::Status& failure);

// A problem's state as --json says it: "missing", "short", "mismatch", "ok".
const char* StateWord(karve::PartState state);
// One problem as a JSON object, its number under `number_key` ("part",
// "recovery_file").
std::string ProblemJson(const karve::SetFileProblem& p, const char* number_key);
// "'F.PART_2': missing (No such file or directory), needs 3 bytes",
// "'F.PART_3': unreadable (Input/output error), needs 3 bytes" (there, but
// it cannot be opened or read), "'F.RECOVERY_1': recovery file short, 2 of 3 bytes".
std::string DescribeProblem(const karve::SetFileProblem& p, bool recovery_file);

// "1 part", "3 parts".
std::string Plural(std::uint64_t n, const char* one, const char* many);

// "All 3 parts are there <how_many>", "The 1 part is there <how_one>".
std::string AllThere(std::uint64_t n, const char* one, const char* many, const char* how_one,
                     const char* how_many);

// "2 of 5 parts are missing, short or damaged (1 missing, 1 short)";
// unreadable parts counted as such.
std::string SummariseProblems(const karve::PartCheck& check);

// info --json and verify --json: one JSON object on one line (keys in
// man/karve-cli.1), for an index read and its parts checked; `compared`:
// each part there at full size was compared with its checksum, so that a
// part not said to mismatch matches.
std::string PartsJson(const std::filesystem::path& index_path, const karve::SplitInfo& info,
                      const karve::IndexChecksums& sums, const karve::PartCheck& check,
                      bool compared);

// A file name as one word of a command to paste into the shell: as it is
// when nothing in it is special, else quoted (POSIX: as QuotePath; Windows:
// in double quotes).
std::string ShellWord(const std::filesystem::path& path);

// One line for each problem listed, at most `limit`, then how many more.
void ListProblems(const karve::PartCheck& check, std::size_t limit, const char* indent);

// --verbose after a split: each file written, in the order written, then the
// account of them all.
void PrintWrittenSet(const karve::SplitInfo& written, const std::filesystem::path& output_base);

}  // namespace karve::cli

#endif  // KARVE_CLI_COMMAND_OUTPUT_H_
