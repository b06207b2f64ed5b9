// karve-cli's command line, read into a record: which command, its operand
// and its options, or the usage error to report. Nothing here touches a file
// or prints.
#ifndef KARVE_CLI_OPTIONS_H_
#define KARVE_CLI_OPTIONS_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace karve::cli {

enum class Command {
  kNone,     // no arguments at all: the usage goes to standard error
  kHelp,     // -h or --help, before a command or among its options
  kVersion,  // -V or --version before a command
  kSplit,
  kRevert,
  kVerify,
  kInfo,
  kRepair,
};

struct CommandLine {
  Command command = Command::kNone;
  // Non-empty: a usage error, and nothing else in the record counts.
  std::string error;

  // split's FILE ("-": standard input), or the INDEX of revert, verify, info
  // and repair.
  std::filesystem::path operand;
  // split's NAME: what the parts and index are named after, instead of FILE.
  std::optional<std::filesystem::path> name;
  // split: --block-size, as parsed (none: the smallest block), or --parts.
  std::optional<std::uint64_t> block_size;
  std::optional<std::uint64_t> parts;
  std::optional<std::filesystem::path> output_dir;  // split, revert --output-dir
  std::optional<std::filesystem::path> output;      // revert --output, never empty;
                                                    // "-": standard output; a
                                                    // folder: the file goes in it
  bool no_clobber = false;     // revert --no-clobber: an existing output is refused
  bool interactive = false;    // revert --interactive: asked on the terminal first
  bool without_index = false;  // revert --without-index: the operand is the FILE
                               // whose parts are joined by their sizes
  bool quiet = false;          // split, revert, verify --quiet: nothing on success
  bool verbose = false;        // split, revert --verbose: each file written
  bool json = false;           // info, verify --json
  bool no_sync = false;        // split, revert and repair --no-sync
  bool no_wait = false;        // split, revert and repair --no-wait: a set another
                               // run holds is refused, not waited for
  unsigned recovery = 0;       // split --recovery: recovery files, 0 for none
};

// `args` without the program's name; on Windows in UTF-8, elsewhere the
// native bytes. Options take "--name VALUE", "--name=VALUE" or "-x VALUE",
// switches "--name" or "-x"; "--" ends them, and everything else is an operand.
CommandLine ParseCommandLine(const std::vector<std::string_view>& args);

// The text of --help.
std::string_view UsageText();

}  // namespace karve::cli

#endif  // KARVE_CLI_OPTIONS_H_
