// Starts the real karve-cli binary with chosen arguments and collects what it
// wrote, on Linux and under Wine alike.
#ifndef KARVE_TESTS_CLI_RUN_CLI_H_
#define KARVE_TESTS_CLI_RUN_CLI_H_

#include <filesystem>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace karve::testing {

struct CliRun {
  int exit_code = -1;  // -1 when it did not exit by itself
  int signal = 0;      // the signal that ended it (POSIX)
  std::string out;     // standard output
  std::string err;     // standard error
};

struct CliOptions {
  // Standard output goes to this file instead of being collected
  // ("/dev/full" to see a write fail).
  std::filesystem::path stdout_path;
  // Standard error is a terminal this many columns wide (POSIX only);
  // 0: a plain file.
  int terminal_columns = 0;
  // Called once the program runs, with its process id (POSIX only).
  std::function<void(long pid)> while_running;
  // Standard input is that terminal too, and these bytes are typed into it
  // (POSIX only; with terminal_columns). What the terminal echoes shows in `err`.
  std::optional<std::string> terminal_input;
  // Standard input is this file instead of the null device...
  std::filesystem::path stdin_path;
  // ...or a pipe these bytes are written into, then closed.
  std::optional<std::string> stdin_bytes;
  // Standard output is a pipe, read into `out`; the test's end is closed
  // after this many bytes (the whole stream when none).
  bool stdout_pipe = false;
  std::optional<std::size_t> stdout_read_limit;
};

// Arguments are passed as they are, with no shell between.
CliRun RunCli(const std::vector<std::string>& args, const CliOptions& options = {});

}  // namespace karve::testing

#endif  // KARVE_TESTS_CLI_RUN_CLI_H_
