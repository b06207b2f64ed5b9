/*
 * Turns the argument list into one CommandLine, and reports a bad one through the record's error
 * text. ParseCommandLine picks the command from the first argument, lifts out the switches and
 * repeatable folders that several commands share, and hands what remains to Split, Revert, Repair
 * or IndexCommand. These describe their options as a table of OptionSpec entries pointing at
 * locals; ParseOptions fills the locals, and conflicts and number ranges are checked afterwards.
 * The lifting has to come first, since ParseOptions refuses an option its table lacks. Views into
 * the arguments serve along the way, but the finished record holds its own paths and strings.
 */
#include "cli/options.h"

#include <initializer_list>

#include "cli/size_arg.h"
#include "engine/index/index_file.h"
#include "text/file_names.h"

namespace karve::cli {
namespace {

// One literal joined from adjacent strings. Only its tail depends on the platform, and each branch
// ends the statement itself, so the exit status text stands in both and a change to it has to be
// made twice. The limits quoted here are enforced further down, by ParseCount and ParseRecovery
// among others.
constexpr char kUsage[] =
    "Usage: karve-cli COMMAND [OPTIONS] FILE\n"
    "\n"
    "Splits a file into numbered parts plus an index, and joins them back.\n"
    "\n"
    "Commands:\n"
    "  split FILE [NAME]  write NAME.INDEX and NAME.PART_1..n (NAME: FILE unless\n"
    "                 given), each part one block long (the last holds the rest);\n"
    "                 FILE '-' is standard input, read to its end as a pipe, FIFO\n"
    "                 or device is (NAME is then needed; --parts is not taken)\n"
    "  revert INDEX   rebuild the file INDEX names (INDEX less '.INDEX') from its\n"
    "                 parts; an existing file of that name is replaced (see -n, -i)\n"
    "  verify INDEX   check that every part is there, long enough and matches\n"
    "                 the index's checksums; writes nothing\n"
    "  info INDEX     show the plan an index holds, which parts are missing or\n"
    "                 short, and the command that joins them without Karve\n"
    "  repair INDEX   rebuild missing or damaged parts and recovery files from\n"
    "                 the recovery files, in place\n"
    "\n"
    "Options of split:\n"
    "  -b, --block-size SIZE  bytes per part: a number of bytes or a whole number\n"
    "                 with K, M, G, T or KiB, MiB, GiB, TiB (powers of 1024) or\n"
    "                 KB, MB, GB, TB (powers of 1000), as split -b reads them;\n"
    "                 default 1M, the smallest; a smaller SIZE becomes 1M;\n"
    "                 'max': the largest block the destination's file system\n"
    "                 holds (4095M on FAT32), or one part where it has no limit\n"
    "  -n, --parts N  the block size that makes N parts, never below 1M\n"
    "  -d, --output-dir DIR   write the index and parts into DIR instead of beside\n"
    "                 FILE, named after FILE's own name\n"
    "  -q, --quiet    say nothing on success\n"
    "  -v, --verbose  after the result, list each file written and its size\n"
    "      --recovery N   also write FILE.RECOVERY_1..N (1 to 255): any N of the\n"
    "                 parts and recovery files may then be lost or damaged and\n"
    "                 revert still rebuilds FILE\n"
    "      --check-medium   once written, read every file of the set back from\n"
    "                 the device itself, not the system's cache, and check it\n"
    "                 (the default on a removable stick or card; see\n"
    "                 --no-check-medium)\n"
    "Options of revert:\n"
    "  -o, --output FILE      write the rebuilt file to FILE instead; a folder (one\n"
    "                 that exists, or DIR/) takes it under its own name; '-'\n"
    "                 writes it to standard output (never a terminal), each part\n"
    "                 checked before its bytes go out; the result is then said\n"
    "                 on standard error\n"
    "  -d, --output-dir DIR   write the rebuilt file into DIR under its own name\n"
    "  -n, --no-clobber       refuse to replace an existing file (exit status 1)\n"
    "  -i, --interactive      ask on the terminal before replacing an existing\n"
    "                 file; any answer but y, or no terminal, leaves it (exit\n"
    "                 status 1)\n"
    "      --without-index    INDEX is then the FILE whose index is lost: join\n"
    "                 FILE.PART_1..n by their sizes alone (no checksum checked)\n"
    "  -q, --quiet, -v, --verbose   as for split\n"
    "Options of revert, verify and repair:\n"
    "      --parts-from DIR   look for a part not beside INDEX in DIR too; may be\n"
    "                 given again for more folders, looked in in order\n"
    "Options of verify, info and repair:\n"
    "      --json     verify, info: the result as one JSON object on standard\n"
    "                 output (its keys: man karve-cli)\n"
    "  -q, --quiet    verify, repair: say nothing on success\n"
    "Options of split, revert and repair:\n"
    "      --no-sync  do not wait for the files to reach the disk; faster, but\n"
    "                 a power cut soon after may lose or damage them\n"
    "      --no-wait  fail at once (exit status 1) while another Karve works on\n"
    "                 the same set, instead of waiting for it to end\n"
    "Other options:\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "The result (\"Karve OK.\", \"Revert OK.\") goes to standard output; a\n"
    "failure's message and a line naming the file and the cause go to standard\n"
    "error. A progress bar is drawn on standard error when it is a terminal.\n"
    "Ctrl+C stops a split or revert and removes what it had written; an old\n"
    "set of parts or an old file at the output stays as it was.\n"
    "\n"
    "Examples:\n"
#ifdef _WIN32
    // Written as typed at a Windows prompt: a full path in quotes, a drive
    // for the stick, the profile folder for home.
    "  karve-cli split \"C:\\Videos\\clip.mp4\" -b 700M\n"
    "  tar c photos | karve-cli split - photos.tar -b 1G\n"
    "  karve-cli revert photos.tar.INDEX -o - | tar x\n"
    "  karve-cli split clip.mp4 --parts 4 --output-dir D:\\\n"
    "  karve-cli verify D:\\clip.mp4.INDEX &&\n"
    "    karve-cli revert D:\\clip.mp4.INDEX -o %USERPROFILE%\\clip.mp4\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,\n"
    "130 when stopped by Ctrl+C or by closing the console, 143 by Ctrl+Break.\n";
#else
    "  karve-cli split clip.mp4 -b 700M\n"
    "  tar c photos | karve-cli split - photos.tar -b 1G\n"
    "  karve-cli revert photos.tar.INDEX -o - | tar x\n"
    "  karve-cli split clip.mp4 --parts 4 --output-dir /media/stick\n"
    "  karve-cli verify /media/stick/clip.mp4.INDEX &&\n"
    "    karve-cli revert /media/stick/clip.mp4.INDEX -o ~/clip.mp4\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation failed, 2 on a usage error,\n"
    "128 + the signal's number when interrupted (130 for Ctrl+C).\n";
#endif

// One option of a command and where its value goes.
struct OptionSpec {
  std::string_view name;  // long form, without the dashes
  char letter;            // 0: no short form
  // Null for a switch: ParseOptions tests `flag` first and then leaves this alone. Otherwise it
  // points at an optional that starts empty, since one already filled means the option was
  // repeated.
  std::optional<std::string_view>* value;
  bool* flag = nullptr;  // a switch, taking no value, when set
};

// A command's options and operands; empty on success, else the usage error.
// -h and --help anywhere among them set *help.
std::string ParseOptions(const std::vector<std::string_view>& args,
                         std::initializer_list<OptionSpec> specs,
                         std::vector<std::string_view>* operands, bool* help) {
  // Once set, even "-q" or a second "--" is an operand, so `split -- -q` splits a file named "-q".
  bool options_done = false;
  // Counted by index because an option that takes a value also consumes the argument after it.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // The length test keeps a lone "-", which stands for standard input, and an empty argument
    // among the operands.
    if (options_done || a.size() < 2 || a[0] != '-') {
      operands->push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    // Help does not end the scan, and callers look at the error before the help flag: `split -h
    // --bogus` reports the unknown option.
    if (a == "-h" || a == "--help") {
      *help = true;
      continue;
    }
    const OptionSpec* found = nullptr;
    std::optional<std::string_view> inline_value;
    for (const OptionSpec& spec : specs) {
      // Only a dash and one letter match. Joined forms such as "-b5" or "-qv" fit no branch and
      // end as unknown options.
      if (a.size() == 2 && spec.letter != 0 && a[1] == spec.letter) {
        found = &spec;
      } else if (a.starts_with("--") && a.substr(2) == spec.name) {
        found = &spec;
      } else if (a.starts_with("--") && a.substr(2).starts_with(spec.name) &&
                 a.size() > 2 + spec.name.size() && a[2 + spec.name.size()] == '=') {
        found = &spec;
        // The name must be followed directly by '=', so "--output-dir=X" is not taken for
        // "output". In "--parts=4" the name has 5 characters, the '=' is at index 7 and the value
        // starts at 8. "--parts=" gives an empty value, which still counts as given.
        inline_value = a.substr(3 + spec.name.size());
      }
      if (found) break;
    }
    if (!found) return "unknown option '" + std::string(a) + "'";
    // A switch may be repeated without harm, unlike an option with a value.
    if (found->flag != nullptr) {
      if (inline_value) return "--" + std::string(found->name) + " takes no value";
      *found->flag = true;
      continue;
    }
    if (!inline_value) {
      // The next argument is taken whatever it looks like, so `-o -` yields "-" and `-o -h` yields
      // "-h" rather than the help. The increment also keeps the loop from reading it again as an
      // option.
      if (++i == args.size()) return std::string(a) + " needs a value";
      inline_value = args[i];
    }
    // A repeat is refused rather than letting the last one win. The test is whether a value was
    // stored, so an earlier empty one counts too.
    if (*found->value) return "--" + std::string(found->name) + " given twice";
    *found->value = inline_value;
  }
  return {};
}

// A part count as typed: plain decimal, 1 up to the most parts that can be named.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  // Ten digits reach at most 9999999999, far inside 64 bits, so the sum below cannot overflow
  // before the range is checked. Leading zeros count toward the length.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    // Signs, spaces and suffixes are refused here; "4K" is a size, not a count.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n == 0 || n > karve::kMaxPartCount) return std::nullopt;
  return n;
}

// Takes a switch common to split, revert and repair ("--no-sync") out of
// `args` (before a "--"); true when it was there.
bool TakeSwitch(std::vector<std::string_view>* args, std::string_view name) {
  bool found = false;
  for (auto it = args->begin(); it != args->end();) {
    // The "--" stays in the list, because ParseOptions still needs it to see where the options
    // end.
    if (*it == "--") break;
    if (*it == name) {
      found = true;
      // Erasing moves the later arguments down and returns the next one, so the iterator must not
      // be advanced as well. The scan goes on, removing repeats that ParseOptions would otherwise
      // call unknown.
      it = args->erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

// Takes every "--NAME VALUE" and "--NAME=VALUE" out of `args` (before a
// "--") into *values, in order; the usage error when a value is missing.
std::string TakeValues(std::vector<std::string_view>* args, std::string_view name,
                       std::vector<std::filesystem::path>* values) {
  const std::string flag = "--" + std::string(name);
  for (auto it = args->begin(); it != args->end();) {
    if (*it == "--") break;
    if (*it == flag) {
      // Checked before the next argument is read, which would lie past the end when the flag comes
      // last.
      if (it + 1 == args->end()) return flag + " needs a value";
      values->push_back(text::PathFromBytes(*(it + 1)));
      // Flag and value go together; a value left behind would be counted as an operand, and
      // `verify` would then see two.
      it = args->erase(it, it + 2);
    } else if (it->starts_with(flag + "=")) {
      values->push_back(text::PathFromBytes(it->substr(flag.size() + 1)));
      it = args->erase(it);
    } else {
      ++it;
    }
  }
  // One check after the scan covers both spellings, `--parts-from ""` and `--parts-from=`.
  for (const auto& value : *values)
    if (value.empty()) return flag + " needs a folder";
  return {};
}

// A recovery count as typed: plain decimal, 1 to 255 (GF(2^8) has 256
// shards per code word, and a group keeps at least one part).
std::optional<unsigned> ParseRecovery(std::string_view text) {
  // Three digits give at most 999, so the sum fits before the range is tested; "007" is read as 7.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // Zero is refused when typed, as the record uses 0 for an option that was not given.
  if (n == 0 || n > 255) return std::nullopt;
  return n;
}

// The command stays kNone in this record. Revert relies on that to tell a failed parse from a good
// one.
CommandLine Error(std::string text) {
  CommandLine line;
  line.error = std::move(text);
  return line;
}

// The error stays empty, so Run goes on to its switch and prints the usage to standard output.
CommandLine Help() {
  CommandLine line;
  line.command = Command::kHelp;
  return line;
}

// Checks syntax first, then help, then the operands and the options that conflict, and only then
// converts the values. It works from the text alone: whether FILE exists, or what size the blocks
// come to, is not settled here.
CommandLine Split(const std::vector<std::string_view>& args) {
  // An optional without a value means the option was absent, which differs from one given with
  // empty text.
  std::optional<std::string_view> size_text, parts_text, dir_text, recovery_text;
  std::vector<std::string_view> operands;
  bool help = false, quiet = false, verbose = false;
  if (std::string error = ParseOptions(args,
                                       {{"block-size", 'b', &size_text},
                                        {"parts", 'n', &parts_text},
                                        {"output-dir", 'd', &dir_text},
                                        {"recovery", 0, &recovery_text},
                                        {"quiet", 'q', nullptr, &quiet},
                                        {"verbose", 'v', nullptr, &verbose}},
                                       &operands, &help);
      !error.empty())
    return Error(std::move(error));
  // Has to precede the operand checks, or `split --help` would complain that FILE is missing.
  if (help) return Help();
  if (operands.empty()) return Error("split needs a FILE");
  if (operands.size() > 2) return Error("split takes one FILE and at most one NAME");
  // Standard input has no name to give the parts, nor a size to divide.
  if (operands[0] == "-" && operands.size() < 2)
    return Error("split - reads standard input and needs a NAME for the parts");
  if (operands[0] == "-" && parts_text)
    return Error("--parts needs the input's size, which standard input does not have");
  // Both settle the block size, one directly and one through the number of parts.
  if (size_text && parts_text) return Error("--block-size and --parts exclude each other");
  if (quiet && verbose) return Error("--quiet and --verbose exclude each other");

  CommandLine line;
  line.command = Command::kSplit;
  line.quiet = quiet;
  line.verbose = verbose;
  // "max" depends on the destination's file system, so only a flag is set and block_size stays
  // empty. Any other text goes to ParseSize, whose result is stored inside the condition and is an
  // error when empty.
  if (size_text && *size_text == "max") {
    line.block_max = true;
  } else if (size_text && !(line.block_size = ParseSize(*size_text))) {
    return Error(
        "invalid block size '" + std::string(*size_text) +
        "' (bytes, or a whole number with K, M, G, T, KiB, MiB, GiB, TiB or KB, MB, GB, TB)");
  }
  // Stored and tested in one step. Only the count is kept, as turning it into a block size takes
  // the input's size.
  if (parts_text && !(line.parts = ParseCount(*parts_text)))
    return Error("invalid part count '" + std::string(*parts_text) + "' (1 to 2147483647)");
  if (recovery_text) {
    const std::optional<unsigned> n = ParseRecovery(*recovery_text);
    if (!n) return Error("invalid recovery count '" + std::string(*recovery_text) + "' (1 to 255)");
    line.recovery = *n;
  }
  // Standard input stays recognisable as the path "-". A file of that name can be given as "./-",
  // which the tests above do not match.
  line.operand = text::PathFromBytes(operands[0]);
  if (operands.size() == 2) {
    if (operands[1].empty()) return Error("split's NAME is empty");
    line.name = text::PathFromBytes(operands[1]);
  }
  if (dir_text) line.output_dir = text::PathFromBytes(*dir_text);
  return line;
}

// A command whose one operand is an INDEX: revert, verify and info.
CommandLine IndexCommand(Command command, const char* name,
                         const std::vector<std::string_view>& args,
                         std::initializer_list<OptionSpec> specs) {
  // The caller's locals are filled through the pointers in `specs`, so they hold their values once
  // this returns, whatever record comes back.
  std::vector<std::string_view> operands;
  bool help = false;
  if (std::string error = ParseOptions(args, specs, &operands, &help); !error.empty())
    return Error(std::move(error));
  if (help) return Help();
  if (operands.size() != 1) return Error(std::string(name) + " takes exactly one INDEX");
  CommandLine line;
  // Set only after every check has passed, so a caller can compare the command to learn whether
  // parsing succeeded.
  line.command = command;
  line.operand = text::PathFromBytes(operands[0]);
  return line;
}

CommandLine Revert(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> output_text, dir_text;
  bool no_clobber = false, interactive = false, quiet = false, verbose = false,
       without_index = false;
  // -n is --parts in split; here, where no part count is taken, no-clobber.
  CommandLine line = IndexCommand(Command::kRevert, "revert", args,
                                  {{"output", 'o', &output_text},
                                   {"output-dir", 'd', &dir_text},
                                   {"no-clobber", 'n', nullptr, &no_clobber},
                                   {"interactive", 'i', nullptr, &interactive},
                                   {"without-index", 0, nullptr, &without_index},
                                   {"quiet", 'q', nullptr, &quiet},
                                   {"verbose", 'v', nullptr, &verbose}});
  // Error leaves kNone and Help sets kHelp, so this one comparison catches both, and the checks
  // below run only on a good parse.
  if (line.command != Command::kRevert) return line;  // help, or a usage error
  if (quiet && verbose) return Error("--quiet and --verbose exclude each other");
  // One refuses to replace a file outright and the other asks first, so together they have no
  // single meaning.
  if (no_clobber && interactive) return Error("--no-clobber and --interactive exclude each other");
  if (output_text && dir_text) return Error("--output and --output-dir exclude each other");
  line.no_clobber = no_clobber;
  line.interactive = interactive;
  line.quiet = quiet;
  line.verbose = verbose;
  // `-o ""` and `--output=` both arrive as given but empty, which the record could not tell from a
  // real choice.
  if (output_text && output_text->empty()) return Error("--output needs a FILE");
  if (dir_text && dir_text->empty()) return Error("--output-dir needs a DIR");
  if (output_text) line.output = text::PathFromBytes(*output_text);
  if (dir_text) line.output_dir = text::PathFromBytes(*dir_text);
  // Only the parts' sizes are checked: no bytes go out to a reader unchecked.
  if (without_index && line.output == std::filesystem::path("-"))
    return Error("--without-index writes a file, not standard output");
  line.without_index = without_index;
  return line;
}

CommandLine Repair(const std::vector<std::string_view>& args) {
  bool quiet = false;
  CommandLine line =
      IndexCommand(Command::kRepair, "repair", args, {{"quiet", 'q', nullptr, &quiet}});
  // Also written into a help or error record, where Run returns before using it.
  line.quiet = quiet;
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
  // The default record has kNone and no error, which makes Run print the usage to standard error
  // with the usage exit status.
  if (args.empty()) return {};
  // The command must come first: `-q split F` fails with "-q" as an unknown command. Likewise the
  // version is recognised only here, so `split --version` is an unknown option.
  const std::string_view command = args[0];
  const std::vector<std::string_view> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help") return Help();
  if (command == "-V" || command == "--version") {
    CommandLine line;
    line.command = Command::kVersion;
    return line;
  }
  // Where parts carried on several sticks are looked for.
  std::vector<std::string_view> options = rest;
  // Collected apart from the option tables, whose entries hold one value and refuse a second,
  // while this option may be repeated and keeps its order.
  std::vector<std::filesystem::path> parts_from;
  // For split and info the option is left in place, so ParseOptions rejects it as unknown.
  if (command == "revert" || command == "repair" || command == "verify") {
    if (std::string error = TakeValues(&options, "parts-from", &parts_from); !error.empty())
      return Error(std::move(error));
  }
  if (command == "split" || command == "revert" || command == "repair") {
    const bool no_sync = TakeSwitch(&options, "--no-sync");
    const bool no_wait = TakeSwitch(&options, "--no-wait");
    // Three states: empty when neither switch was given, so that the default can still be chosen
    // later, else the user's explicit yes or no.
    std::optional<bool> check_medium;
    // Taken out for split alone; after revert or repair these switches remain and are reported as
    // unknown.
    if (command == "split") {
      const bool on = TakeSwitch(&options, "--check-medium");
      const bool off = TakeSwitch(&options, "--no-check-medium");
      if (on && off) return Error("--check-medium and --no-check-medium exclude each other");
      if (on || off) check_medium = on;
    }
    CommandLine line = command == "split"    ? Split(options)
                       : command == "revert" ? Revert(options)
                                             : Repair(options);
    // The shared settings are added to whatever record came back, help and errors included, where
    // they have no effect.
    line.no_sync = no_sync;
    line.no_wait = no_wait;
    line.check_medium = check_medium;
    line.parts_from = std::move(parts_from);
    return line;
  }
  if (command == "verify" || command == "info") {
    // info's table has no "quiet", so there the flag stays false and the conflict below can arise
    // only for verify.
    bool json = false, quiet = false;
    CommandLine line =
        command == "verify"
            ? IndexCommand(Command::kVerify, "verify", options,
                           {{"json", 0, nullptr, &json}, {"quiet", 'q', nullptr, &quiet}})
            : IndexCommand(Command::kInfo, "info", options, {{"json", 0, nullptr, &json}});
    if (json && quiet) return Error("--json and --quiet exclude each other");
    line.json = json;
    line.quiet = quiet;
    line.parts_from = std::move(parts_from);
    return line;
  }
  return Error("unknown command '" + std::string(command) + "'");
}

// The view covers a constant array that lasts as long as the program, so callers may keep it.
std::string_view UsageText() { return kUsage; }

}  // namespace karve::cli
