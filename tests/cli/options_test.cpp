// The command line read into its record, for a table of command lines: what
// each command takes, and the usage error for each way of getting it wrong.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace karve::cli {
namespace {

// Each test hands fixed argument lists to ParseCommandLine and compares fields of the CommandLine
// it returns. The tables of accepted command lines expect an empty error together with the values
// read, while the table of refused ones expects one exact message and no command. Shown turns a
// row's arguments into the trace that a failing check prints, so the row can be found in its
// table. The last test stands apart and searches the text of UsageText for wording that depends on
// the platform. The tests share no state and can run in any order.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Brackets keep empty arguments and inner spaces visible in a failure: {"split", "a", ""} becomes
// "[split] [a] [] ". An empty list gives an empty string.
std::string Shown(const std::vector<std::string_view>& args) {
  std::string text;
  // The view is copied into a string first, because a string literal and a string_view cannot be
  // joined with +.
  for (const auto a : args) text += "[" + std::string(a) + "] ";
  return text;
}

TEST(ParseCommandLineTest, SwitchesTakeNoValueAndMeanWhatTheirCommandSays) {
  // Rows fill these members by position and leave the rest at their defaults, so {..., false,
  // true, false, false, 3} means quiet and three parts. A new bool put anywhere but at the end
  // would shift the values of existing rows, and some would still compile.
  struct Case {
    std::vector<std::string_view> args;
    bool no_clobber = false, quiet = false, verbose = false, json = false;
    // Empty means that no count was given. The revert row with -n relies on this: it expects
    // no_clobber to be set and parts to stay empty.
    std::optional<std::uint64_t> parts = std::nullopt;
    bool interactive = false;
  };
  const Case cases[] = {
      {{"revert", "-n", "f.INDEX"}, true},  // -n is no-clobber in revert...
      {{"revert", "f.INDEX", "-i"}, false, false, false, false, std::nullopt, true},
      {{"revert", "--interactive", "-q", "f.INDEX"}, false, true, false, false, std::nullopt, true},
      {{"revert", "f.INDEX", "--no-clobber", "-v"}, true, false, true},
      {{"revert", "f.INDEX", "--quiet"}, false, true},
      {{"split", "f", "-n", "3", "-q"}, false, true, false, false, 3},  // ...and parts in split
      {{"split", "f", "--verbose"}, false, false, true},
      {{"verify", "--json", "f.INDEX"}, false, false, false, true},
      {{"verify", "-q", "f.INDEX"}, false, true},
      {{"info", "f.INDEX", "--json"}, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = ParseCommandLine(c.args);
    // A refused row ends the whole test here, since the fields below tell nothing about a command
    // line that was not accepted. The checks after it let the loop go on.
    ASSERT_EQ(line.error, "");
    // Switches expected to be false are compared too, so an option that also turned on another one
    // would fail its row.
    EXPECT_EQ(line.no_clobber, c.no_clobber);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_EQ(line.verbose, c.verbose);
    EXPECT_EQ(line.json, c.json);
    EXPECT_EQ(line.interactive, c.interactive);
    EXPECT_EQ(line.parts, c.parts);
    // Each operand in this table starts with "f", so one letter shows that no switch or value was
    // taken for it: in {"split", "f", "-n", "3", "-q"} the 3 must go to -n. With an empty operand,
    // substr(0, 1) gives an empty string and the check fails without throwing.
    EXPECT_EQ(line.operand.filename().string().substr(0, 1), "f");
  }
}

TEST(ParseCommandLineTest, ReadsEachCommandItsOperandAndItsOptions) {
  using std::nullopt;
  using Path = std::optional<std::filesystem::path>;
  struct Case {
    std::vector<std::string_view> args;
    Command command;
    std::filesystem::path operand;
    // An empty optional differs from a zero: "--block-size 0" must come back as 0, not as if the
    // option had been left out.
    std::optional<std::uint64_t> block_size = nullopt, parts = nullopt;
    // An empty path is likewise a given value. For split, "--output-dir=" yields a present but
    // empty path, whereas revert refuses the same text in the error table.
    Path output_dir = nullopt, output = nullopt;
  };
  // An empty command line gives kNone without an error, which sets it apart from a refused one.
  // The help rows expect an empty operand even where "a" was typed. Size suffixes count in powers
  // of two: 700M is 700 * 1048576 = 734003200 bytes, and 3145728 without a suffix equals 3 * kMiB.
  // The last row expects the bytes c3 a9 to be read as UTF-8, giving the same path as the u8
  // literal.
  const Case cases[] = {
      {{}, Command::kNone, ""},
      {{"-h"}, Command::kHelp, ""},
      {{"--help", "split"}, Command::kHelp, ""},
      {{"-V"}, Command::kVersion, ""},
      {{"--version"}, Command::kVersion, ""},
      // -h among a command's options, wherever it stands and whatever else is there.
      {{"split", "-h"}, Command::kHelp, ""},
      {{"verify", "-h", "a", "b"}, Command::kHelp, ""},
      {{"revert", "a", "--help", "-o", "x"}, Command::kHelp, ""},

      {{"split", "clip.mp4"}, Command::kSplit, "clip.mp4"},
      {{"split", "-b", "700M", "clip.mp4"}, Command::kSplit, "clip.mp4", 700 * kMiB},
      {{"split", "clip.mp4", "--block-size=3145728"}, Command::kSplit, "clip.mp4", 3 * kMiB},
      {{"split", "clip.mp4", "--block-size", "0"}, Command::kSplit, "clip.mp4", 0},
      {{"split", "clip.mp4", "-n", "4"}, Command::kSplit, "clip.mp4", nullopt, 4},
      {{"split", "--parts=2147483647", "f"}, Command::kSplit, "f", nullopt, 2147483647},
      {{"split", "f", "-d", "/media/stick", "--parts", "3"},
       Command::kSplit,
       "f",
       nullopt,
       3,
       "/media/stick"},
      {{"split", "f", "--output-dir="}, Command::kSplit, "f", nullopt, nullopt, ""},
      // After "--", and a lone "-", everything is an operand.
      {{"split", "--", "-b"}, Command::kSplit, "-b"},
      {{"split", "-", "photos.tar"}, Command::kSplit, "-"},

      {{"revert", "f.INDEX"}, Command::kRevert, "f.INDEX"},
      {{"revert", "-o", "out", "f.INDEX"},
       Command::kRevert,
       "f.INDEX",
       nullopt,
       nullopt,
       nullopt,
       "out"},
      {{"revert", "f.INDEX", "--output=~/clip.mp4"},
       Command::kRevert,
       "f.INDEX",
       nullopt,
       nullopt,
       nullopt,
       "~/clip.mp4"},
      {{"revert", "f.INDEX", "-d", "out"}, Command::kRevert, "f.INDEX", nullopt, nullopt, "out"},
      {{"revert", "--output-dir=out/", "f.INDEX"},
       Command::kRevert,
       "f.INDEX",
       nullopt,
       nullopt,
       "out/"},
      {{"verify", "f.INDEX"}, Command::kVerify, "f.INDEX"},
      {{"info", "--", "-"}, Command::kInfo, "-"},
      {{"info", "caf\xc3\xa9.INDEX"}, Command::kInfo, std::filesystem::path(u8"caf\u00e9.INDEX")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.command, c.command);
    EXPECT_EQ(line.operand, c.operand);
    EXPECT_EQ(line.block_size, c.block_size);
    EXPECT_EQ(line.parts, c.parts);
    // Paths compare element by element, and a trailing slash adds an empty last element. So "out/"
    // and "out" are unequal, and the slash must survive parsing.
    EXPECT_EQ(line.output_dir, c.output_dir);
    EXPECT_EQ(line.output, c.output);
  }
}

TEST(ParseCommandLineTest, RecoveryFilesAreAsked) {
  const struct {
    std::vector<std::string_view> args;
    Command command;
    // Zero stands for no recovery asked for, which needs no optional: typing "--recovery 0" is a
    // usage error, so a parsed count lies between 1 and 255.
    unsigned recovery;
    bool no_sync, quiet;
  } cases[] = {
      {{"split", "f"}, Command::kSplit, 0, false, false},
      {{"split", "f", "--recovery", "2"}, Command::kSplit, 2, false, false},
      {{"split", "--recovery=255", "-b", "1M", "f"}, Command::kSplit, 255, false, false},
      {{"split", "f", "--recovery=1", "--no-sync"}, Command::kSplit, 1, true, false},
      {{"repair", "f.INDEX"}, Command::kRepair, 0, false, false},
      {{"repair", "--no-sync", "-q", "f.INDEX"}, Command::kRepair, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = ParseCommandLine(c.args);
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.command, c.command);
    EXPECT_EQ(line.recovery, c.recovery);
    EXPECT_EQ(line.no_sync, c.no_sync);
    EXPECT_EQ(line.quiet, c.quiet);
    EXPECT_EQ(line.operand.filename().string().substr(0, 1), "f");
  }
}

// The commands that change a set may be told not to wait for another run on
// it; those that only read it take no lock and no such switch.
TEST(ParseCommandLineTest, NoWaitIsTakenByTheCommandsThatChangeASet) {
  // One operand serves all three commands, because parsing accepts "f" as an INDEX without asking
  // for an extension.
  for (const std::string_view command : {"split", "revert", "repair"}) {
    SCOPED_TRACE(command);
    const CommandLine line = ParseCommandLine({command, "--no-wait", "f"});
    EXPECT_EQ(line.error, "");
    EXPECT_TRUE(line.no_wait);
    // The same line without the switch must leave the flag off, which rules out a field that is
    // true for these commands regardless.
    EXPECT_FALSE(ParseCommandLine({command, "f"}).no_wait);
  }
  // Only the presence of an error is checked here, not its wording.
  EXPECT_NE(ParseCommandLine({"verify", "--no-wait", "f.INDEX"}).error, "");
}

// NAME, when given, is what the parts are named after; "-o -" stays as typed.
TEST(ParseCommandLineTest, SplitTakesAnOptionalNameAndRevertAnOutputOfDash) {
  EXPECT_EQ(ParseCommandLine({"split", "clip.mp4"}).name, std::nullopt);
  // The operands may stand on both sides of an option. "1G" belongs to -b, so "-" is the FILE and
  // "photos.tar" the NAME.
  EXPECT_EQ(ParseCommandLine({"split", "-", "-b", "1G", "photos.tar"}).name,
            std::filesystem::path("photos.tar"));
  EXPECT_EQ(ParseCommandLine({"split", "/dev/sdb", "disk.img"}).name,
            std::filesystem::path("disk.img"));
  // The dash after -o is that option's value and not a second operand, which revert would refuse.
  EXPECT_EQ(ParseCommandLine({"revert", "f.INDEX", "-o", "-"}).output, std::filesystem::path("-"));
}

TEST(ParseCommandLineTest, ReportsTheFirstUsageErrorAndNothingElse) {
  // The text opens with the closing quote, so a row adds it to the opening words and the rejected
  // value: "invalid block size '12Q" + kBadSize quotes 12Q in full. It is a std::string because
  // two literals cannot be joined with +.
  const std::string kBadSize =
      "' (bytes, or a whole number with K, M, G, T, KiB, MiB, GiB, TiB or KB, MB, GB, TB)";
  // The upper limit is 2^31 - 1. The rows here try both neighbours of the range, 0 and 2147483648,
  // while the table of accepted lines takes 2147483647 itself.
  const std::string kBadCount = "' (1 to 2147483647)";
  // Many rows hold several mistakes to pin which one wins. With "-b x -n 3", a missing FILE is
  // reported before the clash of the two options, and the clash before the bad size x. A missing
  // value is reported under the spelling typed, as in "-b needs a value", but a repeated option
  // under its long name. The block size 18446744073709551616 is 2^64, one more than 64 bits can
  // hold, and must be refused, not wrapped to 0.
  const struct {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"split", "-V"}, "unknown option '-V'"},  // only before a command
      {{"info"}, "info takes exactly one INDEX"},
      {{"info", "a", "b"}, "info takes exactly one INDEX"},
      {{"info", "--bogus", "a"}, "unknown option '--bogus'"},
      {{"verify"}, "verify takes exactly one INDEX"},
      {{"verify", "a", "-o", "x"}, "unknown option '-o'"},
      {{"split"}, "split needs a FILE"},
      {{"split", "a", "--block-size"}, "--block-size needs a value"},
      {{"split", "a", "-b"}, "-b needs a value"},
      {{"split", "a", "--output-dir"}, "--output-dir needs a value"},
      {{"split", "a", "--blocksize=3"}, "unknown option '--blocksize=3'"},
      {{"split", "a", "--block-size", "12Q"}, "invalid block size '12Q" + kBadSize},
      {{"split", "a", "--block-size=-1"}, "invalid block size '-1" + kBadSize},
      {{"split", "a", "--block-size="}, "invalid block size '" + kBadSize},
      {{"split", "a", "--block-size=3=4"}, "invalid block size '3=4" + kBadSize},
      {{"split", "a", "-b", "18446744073709551616"},
       "invalid block size '18446744073709551616" + kBadSize},
      {{"split", "a", "-b", "1.5M"}, "invalid block size '1.5M" + kBadSize},
      {{"split", "a", "-b", "1M", "-b", "2M"}, "--block-size given twice"},
      {{"split", "a", "-n", "2", "--parts=3"}, "--parts given twice"},
      {{"split", "a", "-b", "2M", "--parts", "3"}, "--block-size and --parts exclude each other"},
      // Which error shows: the options' own first, then the operands, then the values.
      {{"split", "a", "b", "-b", "x", "-b", "y"}, "--block-size given twice"},
      {{"split", "a", "b", "c"}, "split takes one FILE and at most one NAME"},
      // Standard input has no name of its own, and no size to divide by a count.
      {{"split", "-"}, "split - reads standard input and needs a NAME for the parts"},
      {{"split", "-", "x", "-n", "3"},
       "--parts needs the input's size, which standard input does not have"},
      {{"split", "a", ""}, "split's NAME is empty"},
      {{"split", "-b", "x", "-n", "3"}, "split needs a FILE"},
      {{"split", "a", "-b", "x", "-n", "3"}, "--block-size and --parts exclude each other"},
      {{"split", "--bogus", "--help"}, "unknown option '--bogus'"},  // before help
      {{"split", "a", "--parts", "0"}, "invalid part count '0" + kBadCount},
      {{"split", "a", "-n", "x"}, "invalid part count 'x" + kBadCount},
      {{"split", "a", "-n", "+3"}, "invalid part count '+3" + kBadCount},
      {{"split", "a", "--parts=2147483648"}, "invalid part count '2147483648" + kBadCount},
      {{"split", "a", "--parts=99999999999"}, "invalid part count '99999999999" + kBadCount},
      {{"revert"}, "revert takes exactly one INDEX"},
      {{"revert", "a", "b"}, "revert takes exactly one INDEX"},
      {{"revert", "a", "--output"}, "--output needs a value"},
      {{"revert", "a", "-o", ""}, "--output needs a FILE"},
      {{"revert", "--output=", "a"}, "--output needs a FILE"},
      {{"revert", "a", "--parts", "2"}, "unknown option '--parts'"},
      {{"revert", "a", "--no-clobber=yes"}, "--no-clobber takes no value"},
      {{"revert", "a", "-q", "-v"}, "--quiet and --verbose exclude each other"},
      {{"revert", "a", "-n", "-i"}, "--no-clobber and --interactive exclude each other"},
      {{"revert", "a", "-o", "x", "-d", "y"}, "--output and --output-dir exclude each other"},
      {{"revert", "a", "--output-dir="}, "--output-dir needs a DIR"},
      {{"revert", "--without-index", "a", "-o", "-"},
       "--without-index writes a file, not standard output"},
      {{"split", "a", "--quiet", "--verbose"}, "--quiet and --verbose exclude each other"},
      {{"verify", "a", "--json", "-q"}, "--json and --quiet exclude each other"},
      {{"info", "a", "-q"}, "unknown option '-q'"},
      {{"split", "a", "--json"}, "unknown option '--json'"},
      {{"verify", "a", "-j"}, "unknown option '-j'"},  // --json has no short form
      {{"split", "a", "--recovery"}, "--recovery needs a value"},
      {{"split", "a", "--recovery", "0"}, "invalid recovery count '0' (1 to 255)"},
      {{"split", "a", "--recovery=256"}, "invalid recovery count '256' (1 to 255)"},
      {{"split", "a", "--recovery=2x"}, "invalid recovery count '2x' (1 to 255)"},
      {{"split", "a", "--recovery=-1"}, "invalid recovery count '-1' (1 to 255)"},
      {{"split", "a", "--recovery=1", "--recovery=2"}, "--recovery given twice"},
      {{"revert", "a", "--recovery", "2"}, "unknown option '--recovery'"},
      {{"repair"}, "repair takes exactly one INDEX"},
      {{"repair", "a", "--json"}, "unknown option '--json'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Shown(c.args));
    const CommandLine line = ParseCommandLine(c.args);
    // The whole message is compared, so a change of wording in the parser has to be made in this
    // table too.
    EXPECT_EQ(line.error, c.error);
    // No command is reported even when its word was recognised, as in {"split", "a", "-b"}. Code
    // that looks at the command alone thus finds nothing to run.
    EXPECT_EQ(line.command, Command::kNone);
  }
}

}  // namespace
}  // namespace karve::cli

namespace karve::cli {
namespace {

// The help's examples and exit statuses read as the system it runs on has them.
TEST(UsageTextTest, ExamplesAndExitStatusesFitTheSystem) {
  // The text is held in one string that the searches of both platform branches use.
  const std::string usage(UsageText());
#ifdef _WIN32
  for (const char* want : {"--output-dir D:\\\n", "%USERPROFILE%\\clip.mp4", "Ctrl+Break"})
    EXPECT_NE(usage.find(want), std::string::npos) << want;
  // These are searched for in the whole text, so "signal" may not occur even inside a longer word.
  for (const char* unwanted : {"/media/", "~/", "signal"})
    EXPECT_EQ(usage.find(unwanted), std::string::npos) << unwanted;
#else
  // The last entry is the shell's convention for a process ended by a signal: an interrupt, signal
  // 2, gives 130. The wanted text is streamed into the check because a failure would otherwise not
  // show its value.
  for (const char* want : {"/media/stick", "~/clip.mp4", "128 + the signal"})
    EXPECT_NE(usage.find(want), std::string::npos) << want;
#endif
}

}  // namespace
}  // namespace karve::cli
