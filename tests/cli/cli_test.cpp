// Runs the real karve-cli binary and checks what a user sees.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/index_file.h"
#include "platform/file_services.h"
#include "tests/cli/run_cli.h"
#include "tests/support/engine_test.h"
#include "tests/support/error_codes.h"
#include "tests/support/temp_dir.h"
#include "text/json_text.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace karve {
namespace {

using karve::testing::CliOptions;
using karve::testing::CliRun;
using karve::testing::kMiB;
using karve::testing::RunCli;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;
namespace codes = karve::testing::codes;

constexpr char kLimitNotice[] = "The limit block size is 1M.\n";

std::string Text(const std::filesystem::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

// Byte for byte, a chunk at a time: whole-file reads are slow for tens of MiB.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
      return false;
  }
  return !fa && !fb;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

bool Has(const std::string& text, const std::string& want) {
  return text.find(want) != std::string::npos;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(Text(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// "karve-cli: 'PATH': <the system's text for CODE>"
std::string Cause(const std::filesystem::path& p, int code) {
  return "karve-cli: '" + Text(p) + "': " + std::string(platform::ErrorText(code));
}

// A plan as an index of old holds it: numbers and no checksums.
SplitInfo Plan(std::uint64_t total, std::uint64_t block, std::uint64_t count,
               const std::filesystem::path& file) {
  SplitInfo info;
  info.ullTotalSize = total;
  info.ullBlockSize = block;
  info.ullBlockCount = count;
  info.strFilePath = file;
  return info;
}

// Splits a pattern file of `size` bytes at 1 MiB blocks, beside itself.
void SplitPatternFile(const std::filesystem::path& file, std::uint64_t size) {
  WritePatternFile(file, size);
  const CliRun r = RunCli({"split", Text(file)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(CliTest, HelpVersionAndUsageErrors) {
  // The first example as its system's users type it.
#ifdef _WIN32
  const char* const kSplitExample = R"(karve-cli split "C:\Videos\clip.mp4" -b 700M)";
#else
  const char* const kSplitExample = "karve-cli split clip.mp4 -b 700M";
#endif
  const CliRun help = RunCli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* want :
       {"Usage: karve-cli", "split FILE", "revert INDEX", "verify INDEX", "info INDEX", "--parts N",
        "--output-dir DIR", "--output FILE", "Examples:", kSplitExample})
    EXPECT_TRUE(Has(help.out, want)) << want;
  EXPECT_EQ(RunCli({"split", "--help"}).out, help.out);
  const CliRun version = RunCli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_TRUE(Has(version.out, "1.0.0.1"));

  // Each is refused before any file is looked at: the file named need not exist.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"frobnicate"},
      {"info"},
      {"info", "a", "b"},
      {"info", "--bogus", "a"},
      {"split"},
      {"split", "a", "b", "c"},
      {"split", "-"},
      {"split", "-", "a", "--parts", "2"},
      {"split", "a", "--block-size"},
      {"split", "a", "-b"},
      {"split", "a", "--block-size", "12Q"},
      {"split", "a", "--block-size=-1"},
      {"split", "a", "-b", "18446744073709551616"},
      {"split", "a", "-b", "1.5M"},
      {"split", "a", "-b", "1gB"},  // as split -b: decimal G and T only in capitals
      {"split", "a", "-b", "1Kb"},
      {"split", "a", "--bogus"},
      {"split", "a", "-b", "1M", "-b", "2M"},
      {"split", "a", "-b", "2M", "--parts", "3"},
      {"split", "a", "--parts", "0"},
      {"split", "a", "-n", "x"},
      {"split", "a", "--parts=2147483648"},
      {"split", "a", "--output-dir"},
      {"revert"},
      {"revert", "a", "b"},
      {"revert", "a", "--output"},
      {"revert", "a", "-o", ""},
      {"revert", "a", "--parts", "2"},
      {"revert", "a", "-n", "-i"},
      {"revert", "a", "-o", "x", "-d", "y"},
      {"revert", "a", "--output-dir="},
      {"verify"},
      {"verify", "a", "b"}};
  for (const auto& args : refused) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Has(r.err, "karve-cli")) << r.err;
  }
}

TEST(CliTest, SplitThenRevertRebuildsTheFileAtTheChosenBlockSize) {
  struct Case {
    std::vector<std::string> options;
    std::uint64_t file_size;
    std::uint64_t block_size;  // as the index must record it
    std::uint64_t parts;
    const char* notice;  // all of stderr
  };
  const Case cases[] = {
      {{}, 2 * kMiB + 5, kMiB, 3, ""},
      {{"--block-size", "2M"}, 4 * kMiB + 1, 2 * kMiB, 3, ""},
      {{"--block-size=3145728"}, 3 * kMiB, 3 * kMiB, 1, ""},
      {{"-b", "12MiB"}, 25 * kMiB + 3, 12 * kMiB, 3, ""},  // parts copied in several windows
      {{"-b", "2MB"}, 4000001, 2000000, 3, ""},
      {{"-b", "1000"}, kMiB + 1, kMiB, 2, kLimitNotice},
      {{"-b", "0"}, 3, kMiB, 1, kLimitNotice},
      // --parts N: the block is the size over N, rounded up, never below 1 MiB.
      {{"--parts", "4"}, 10 * kMiB, 10 * kMiB / 4, 4, ""},
      {{"-n", "3"}, 10 * kMiB + 1, (10 * kMiB + 1 + 2) / 3, 3, ""},
      {{"--parts=1"}, 5 * kMiB + 7, 5 * kMiB + 7, 1, ""},
      {{"--parts", "10"}, 3 * kMiB, kMiB, 3, "makes 3 parts, not 10"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    TempDir dir;
    const auto file = dir / "my data.bin";
    WritePatternFile(file, c.file_size);

    std::vector<std::string> args = {"split", Text(file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CliRun r = RunCli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Karve OK.\n");
    if (c.notice == std::string(kLimitNotice) || *c.notice == '\0')
      EXPECT_EQ(r.err, c.notice);
    else
      EXPECT_TRUE(Has(r.err, c.notice)) << r.err;
    SplitInfo plan;
    IndexChecksums plan_sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &plan, &plan_sums, karve::platform::SystemFileServices())
            .ok());
    EXPECT_EQ(plan.ullBlockSize, c.block_size);
    EXPECT_EQ(plan.ullBlockCount, c.parts);
    EXPECT_TRUE(plan_sums.present);

    const auto original = dir / "original";
    std::filesystem::rename(file, original);
    r = RunCli({"revert", Text(IndexPathFor(file))});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Revert OK.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SameBytes(file, original));
  }
}

// A folder on another file system than the temporary folder, where there is one.
std::filesystem::path OtherFileSystem() {
#ifndef _WIN32
  struct stat tmp {
  }, shm{};
  if (::stat(std::filesystem::temp_directory_path().c_str(), &tmp) == 0 &&
      ::stat("/dev/shm", &shm) == 0 && tmp.st_dev != shm.st_dev && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
#endif
  return {};
}

// Parts written elsewhere, named after the source's own name, and a file
// rebuilt elsewhere; across file systems too.
TEST(CliTest, SplitIntoAnotherFolderAndRevertToAnotherFile) {
  TempDir here;
  std::vector<std::filesystem::path> elsewhere = {here / "stick"};
  std::filesystem::create_directory(elsewhere[0]);
  std::unique_ptr<TempDir> other;
  if (const auto root = OtherFileSystem(); !root.empty()) {
    other = std::make_unique<TempDir>();
    elsewhere.push_back(root / ("karve-cli-test-" + Text(other->path().filename())));
    std::filesystem::create_directory(elsewhere.back());
  }
  const auto file = here / "clip.mp4";
  WritePatternFile(file, 2 * kMiB + 3);
  for (const auto& stick : elsewhere) {
    SCOPED_TRACE(Text(stick));
    CliRun r = RunCli({"split", Text(file), "--output-dir", Text(stick)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Karve OK.\n");
    EXPECT_EQ(Names(stick), (std::vector<std::string>{"clip.mp4.INDEX", "clip.mp4.PART_1",
                                                      "clip.mp4.PART_2", "clip.mp4.PART_3"}));
    EXPECT_EQ(Names(here.path()), (std::vector<std::string>{"clip.mp4", "stick"}));

    const auto rebuilt = here / "rebuilt.mp4";
    r = RunCli({"revert", Text(stick / "clip.mp4.INDEX"), "-o", Text(rebuilt)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Revert OK.\n");
    EXPECT_TRUE(SameBytes(rebuilt, file));
    EXPECT_FALSE(std::filesystem::exists(stick / "clip.mp4"));
    std::filesystem::remove(rebuilt);
  }
  std::error_code ec;
  if (elsewhere.size() > 1) std::filesystem::remove_all(elsewhere.back(), ec);
}

// A failure prints the engine's message and a line naming the file, quoted,
// and the system's description of the code, both on stderr, and exits with 1.
TEST(CliTest, FailuresGoToStderrWithTheCodeAndTheQuotedFile) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> arrange;  // gives the arguments
    const char* subject;  // the file the cause line names, in the test's folder
    int code;
    const char* what;  // ends the cause line, in parentheses; "" for any
  };
  auto write_index = [](const std::filesystem::path& file, std::uint64_t total) {
    WriteIndex(Plan(total, kMiB, BlockCountFor(total, kMiB), file), IndexChecksums{});
  };
  const Case cases[] = {
      {"split of a missing file",
       [](const TempDir& d) {
         return std::vector<std::string>{"split", Text(d / "f")};
       },
       "f", codes::kNoSuchFile, ""},
      {"split into a folder that is not there",
       [](const TempDir& d) {
         WritePatternFile(d / "f", 3);
         return std::vector<std::string>{"split", Text(d / "f"), "-d", Text(d / "nowhere")};
       },
       "nowhere", codes::kNoSuchFolder, "the output folder"},
      {"split whose second part cannot be made",
       [](const TempDir& d) {
         WritePatternFile(d / "f", kMiB + 1);
         std::filesystem::create_directory(d / "f.PART_2");
         return std::vector<std::string>{"split", Text(d / "f")};
       },
       "f.PART_2", codes::kIsAFolder, ""},
      {"revert of a missing index",
       [](const TempDir& d) {
         return std::vector<std::string>{"revert", Text(d / "f.INDEX")};
       },
       "f.INDEX", codes::kNoSuchFile, ""},
      {"revert with a part missing",
       [&](const TempDir& d) {
         write_index(d / "f", 2 * kMiB + 1);
         WritePatternFile(d / "f.PART_1", kMiB);
         WritePatternFile(d / "f.PART_3", 1);
         return std::vector<std::string>{"revert", Text(d / "f.INDEX")};
       },
       "f.PART_2", codes::kNoSuchFile, ""},
      {"revert with a part that does not match its checksum",
       [](const TempDir& d) {
         SplitPatternFile(d / "f", 3 * kMiB);
         auto bytes = karve::testing::ReadFile(d / "f.PART_3");
         bytes[12345] ^= 1;
         WriteFile(d / "f.PART_3", bytes);
         std::filesystem::remove(d / "f");
         return std::vector<std::string>{"revert", Text(d / "f.INDEX")};
       },
       "f.PART_3", platform::ErrorChecksum(), "checksum mismatch"},
      {"revert onto a folder",
       [&](const TempDir& d) {
         write_index(d / "f", 3);
         WritePatternFile(d / "f.PART_1", 3);
         std::filesystem::create_directory(d / "f");
         return std::vector<std::string>{"revert", Text(d / "f.INDEX")};
       },
       "f", codes::kIsAFolder, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const CliRun r = RunCli(c.arrange(dir));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // An index of old (the cases that write their own) draws a warning first.
    auto lines = Lines(r.err);
    std::erase_if(lines, [](const std::string& l) { return Has(l, "carries no checksums"); });
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "Error Code:" + std::to_string(c.code));
    std::string cause = Cause(dir / c.subject, c.code);
    if (*c.what) cause += std::string(" (") + c.what + ")";
    EXPECT_EQ(lines[1].substr(0, cause.size()), cause) << r.err;
    if (*c.what) {
      EXPECT_EQ(lines[1], cause);
    }
  }
}

// A name as a command to paste shows it: quoted for the shell it is run in.
std::string Word(const std::filesystem::path& p) {
#ifdef _WIN32
  return "\"" + Text(p) + "\"";
#else
  return "'" + Text(p) + "'";
#endif
}

// A folder is no file to split: said, with the pipeline that splits one.
TEST(CliTest, SplitOfAFolderShowsHowToSplitOne) {
  TempDir dir;
  const auto folder = dir / "my photos";
  std::filesystem::create_directory(folder);
  for (const std::string& given : {Text(folder), Text(folder) + "/"}) {
    SCOPED_TRACE(given);
    const CliRun r = RunCli({"split", given});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error Code:" + std::to_string(codes::kIsAFolder) + "\n" +
                         Cause(given, codes::kIsAFolder) +
                         " (a folder: Karve splits one file)\n"
                         "karve-cli: to split a folder, make it one stream: tar c " +
                         Word(folder) + " | karve-cli split - " + Word("my photos.tar") + "\n");
  }
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"my photos"});
}

// -o DIR/, -o with a folder that exists and -d DIR put the file in the folder
// under its own name; a folder that is not there is said, and nothing written.
TEST(CliTest, RevertIntoAFolderKeepsTheFilesName) {
  TempDir dir;
  const auto file = dir / "clip.mp4";
  SplitPatternFile(file, kMiB + 3);
  const std::string index = Text(IndexPathFor(file));
  const auto out = dir / "out";
  std::filesystem::create_directory(out);
  const std::vector<std::string> ways[] = {{"-o", Text(out) + "/"},
                                           {"--output", Text(out)},
                                           {"-d", Text(out)},
                                           {"--output-dir=" + Text(out)}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way[0]);
    std::vector<std::string> args = {"revert", index};
    args.insert(args.end(), way.begin(), way.end());
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Revert OK.\n");
    EXPECT_EQ(Names(out), std::vector<std::string>{"clip.mp4"});
    EXPECT_TRUE(SameBytes(out / "clip.mp4", file));
    std::filesystem::remove(out / "clip.mp4");
  }

  const auto before = Names(dir.path());
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"-o", Text(dir / "none") + "/"}, Text(dir / "none") + "/"},
      {{"-d", Text(dir / "none")}, Text(dir / "none")},
      {{"-d", Text(file)}, Text(file)},  // a file, not a folder
  };
  for (const auto& [way, subject] : refused) {
    SCOPED_TRACE(way[1]);
    const CliRun r = RunCli({"revert", index, way[0], way[1]});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("Error Code:")) << r.err;
    EXPECT_TRUE(lines[1].starts_with("karve-cli: '" + subject + "': ")) << r.err;
    EXPECT_TRUE(lines[1].ends_with(" (the output folder)")) << r.err;
    EXPECT_EQ(Names(dir.path()), before);
  }
}

// -i asks before replacing, as cp -i does, and only on a terminal: without
// one the answer is no, and it says so.
TEST(CliTest, InteractiveRevertAsksOnATerminalBeforeReplacing) {
  TempDir dir;
  const auto file = dir / "f";
  SplitPatternFile(file, kMiB + 3);
  const auto rebuilt = karve::testing::ReadFile(file);
  const std::string index = Text(IndexPathFor(file));
  const std::vector<char> old = {'o', 'l', 'd'};
  WriteFile(file, old);

  CliRun r = RunCli({"revert", index, "-i"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "karve-cli: '" + Text(file) +
                       "' exists and standard input is not a terminal to ask on; not replaced "
                       "(--interactive)\n");
  EXPECT_EQ(karve::testing::ReadFile(file), old);
  // Nothing there to replace: nothing asked.
  r = RunCli({"revert", index, "-i", "-o", Text(dir / "new")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Revert OK.\n");

#ifndef _WIN32
  const std::pair<const char*, bool> answers[] = {
      {"n\n", false}, {"\n", false}, {"nope y\n", false}, {"y\n", true}, {" Yes\n", true}};
  for (const auto& [typed, replaced] : answers) {
    SCOPED_TRACE(typed);
    WriteFile(file, old);
    CliOptions terminal;
    terminal.terminal_columns = 80;
    terminal.terminal_input = typed;
    r = RunCli({"revert", index, "--interactive"}, terminal);
    EXPECT_EQ(r.exit_code, replaced ? 0 : 1) << r.err;
    EXPECT_TRUE(Has(r.err, "karve-cli: replace '" + Text(file) + "'? [y/N] ")) << r.err;
    EXPECT_EQ(Has(r.err, "karve-cli: '" + Text(file) + "' not replaced"), !replaced) << r.err;
    EXPECT_EQ(karve::testing::ReadFile(file), replaced ? rebuilt : old);
  }
#endif
}

// The command info prints joins the parts into the file exactly, past nine
// parts too, and takes in no stray file named like a part.
TEST(CliTest, InfoPrintsTheCommandThatJoinsThePartsInOrder) {
  for (const std::uint64_t parts : {3u, 11u}) {
    SCOPED_TRACE(parts);
    TempDir dir;
    const auto file = dir / "my clip.mp4";
    SplitPatternFile(file, (parts - 1) * kMiB + 7);
    const auto original = dir / "original";
    std::filesystem::rename(file, original);
    WriteFile(dir / "my clip.mp4.PART_x", {'x'});
    const CliRun r = RunCli({"info", Text(IndexPathFor(file))});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string command;
    for (const auto& line : Lines(r.out))
      if (line.starts_with("Join:         ")) command = line.substr(14);
#ifdef _WIN32
    EXPECT_TRUE(command.starts_with(parts <= 9 ? "copy /b " : "type nul > ")) << r.out;
#else
    EXPECT_TRUE(command.starts_with(parts <= 9 ? "cat -- " : "seq ")) << r.out;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(SameBytes(file, original)) << command;
#endif
  }
}

// An empty or odd name still reads as a name.
TEST(CliTest, NamesInMessagesAreQuoted) {
  CliRun r = RunCli({"split", ""});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "karve-cli: '': ")) << r.err;
  TempDir dir;
  r = RunCli({"info", Text(dir / "it's here.INDEX")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "karve-cli: '" + Text(dir.path()) + "/it'\\''s here.INDEX': ") ||
              Has(r.err, "karve-cli: '" + Text(dir.path()) + "\\it'\\''s here.INDEX': "))
      << r.err;
}

// What verify says for each state of the parts, and that it writes nothing.
TEST(CliTest, VerifyNamesEachBadPartThenSumsUp) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& file)> damage;
    int exit_code;
    std::vector<std::string> lines;  // standard output, each line a prefix
    const char* err;                 // a piece of standard error; "" for none at all
  };
  const auto part = [](const std::filesystem::path& file, int n) { return PartPathFor(file, n); };
  const Case cases[] = {
      {"all well",
       [](const std::filesystem::path&) {},
       0,
       {"All 4 parts are there and match the index's checksums."},
       ""},
      {"one of each problem",
       [&](const std::filesystem::path& f) {
         std::filesystem::remove(part(f, 1));
         std::filesystem::resize_file(part(f, 2), kMiB - 1);
         auto bytes = karve::testing::ReadFile(part(f, 4));
         bytes[0] ^= 0x40;
         WriteFile(part(f, 4), bytes);
       },
       1,
       {"'PART_1': missing", "'PART_2': short, 1048575 of 1048576 bytes",
        "'PART_4': does not match the index's checksum",
        "3 of 4 parts are missing, short or damaged (1 missing, 1 short, 1 not matching its "
        "checksum): the file cannot be rebuilt."},
       ""},
      {"a part that is there but cannot be read, beside one that is not there",
       [&](const std::filesystem::path& f) {
         std::filesystem::remove(part(f, 1));
         std::filesystem::remove(part(f, 2));
         std::filesystem::create_directory(part(f, 2));
       },
       1,
       {"'PART_1': missing (", "'PART_2': unreadable (",
        "2 of 4 parts are missing, short or damaged (1 missing, 1 unreadable): the file cannot be "
        "rebuilt."},
       ""},
      {"a part with bytes past its end, which a plain join would take in",
       [&](const std::filesystem::path& f) {
         std::ofstream(part(f, 4), std::ios::binary | std::ios::app) << "tail";
       },
       1,
       {"'PART_4': holds 4 bytes past its end",
        "1 file holds bytes past its end: 'karve-cli repair' cuts it to length."},
       ""},
      {"an index without checksums",
       [](const std::filesystem::path& f) {
         SplitInfo plan;
         IndexChecksums plan_sums;
         ASSERT_TRUE(ReadIndexFile(IndexPathFor(f), &plan, &plan_sums,
                                   karve::platform::SystemFileServices())
                         .ok());
         plan_sums = {};
         WriteIndex(plan, plan_sums);
         auto bytes = karve::testing::ReadFile(PartPathFor(f, 2));
         bytes[0] ^= 1;  // unseen without checksums
         WriteFile(PartPathFor(f, 2), bytes);
       },
       0,
       {"All 4 parts are there at full size (not compared: the index carries no checksums)."},
       "carries no checksums: the parts could only be checked for presence and size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "f";
    SplitPatternFile(file, 3 * kMiB + 5);
    std::filesystem::remove(file);
    c.damage(file);
    const auto before = Names(dir.path());
    const CliRun r = RunCli({"verify", Text(IndexPathFor(file))});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Part names are given whole, quoted; the test names them by their ending.
      std::string want = c.lines[i];
      if (want.starts_with("'PART_")) want.insert(1, Text(file) + ".");
      EXPECT_EQ(lines[i].substr(0, want.size()), want);
    }
    if (*c.err == '\0')
      EXPECT_EQ(r.err, "");
    else
      EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_EQ(Names(dir.path()), before);
  }
}

// The counts agree with their nouns, a repair cuts what a plain join would
// take in, and a repair that something stands in the way of says what.
TEST(CliTest, VerifyAndRepairSayPlainlyWhatTheyFoundAndDid) {
  TempDir dir;
  const auto small = dir / "small";
  SplitPatternFile(small, 5);
  CliRun r = RunCli({"verify", Text(IndexPathFor(small))});
  EXPECT_EQ(r.out, "The 1 part is there and matches the index's checksum.\n");

  const auto file = dir / "f";
  SplitPatternFile(file, 2 * kMiB + 5);
  std::ofstream(PartPathFor(file, 3), std::ios::binary | std::ios::app) << "tail";
  r = RunCli({"repair", Text(IndexPathFor(file))});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(std::filesystem::file_size(PartPathFor(file, 3)), 5u);
  EXPECT_EQ(RunCli({"verify", Text(IndexPathFor(file))}).exit_code, 0);
#ifdef KARVE_HAVE_RECOVERY
  ASSERT_EQ(RunCli({"split", Text(file), "--recovery", "2"}).exit_code, 0);
  std::filesystem::remove(PartPathFor(file, 2));
  r = RunCli({"repair", "-q", Text(IndexPathFor(file))});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "") << "quiet: a repair that succeeds says nothing";

  std::filesystem::remove(PartPathFor(file, 2));
  std::filesystem::remove(RecoveryPathFor(file, 1));
  std::filesystem::create_directory(RecoveryPathFor(file, 1));
  r = RunCli({"verify", Text(IndexPathFor(file))});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out,
                  "f.RECOVERY_1': a folder stands where the rebuilt file belongs; move it "
                  "away, then 'karve-cli repair' rebuilds them in place.\n"))
      << r.out;
  r = RunCli({"repair", Text(IndexPathFor(file))});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "f.RECOVERY_1'")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 2))) << "nothing was changed";
#endif
}

#ifdef KARVE_HAVE_RECOVERY
TEST(CliTest, RecoveryFilesMakeUpForLostPartsInVerifyRevertAndRepair) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 5 * kMiB + 9);
  const auto source = karve::testing::ReadFile(file);
  CliRun r = RunCli({"split", Text(file), "--recovery", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::remove(file);
  const std::string index = Text(IndexPathFor(file));
  std::filesystem::remove(PartPathFor(file, 2));
  std::filesystem::resize_file(PartPathFor(file, 6), 3);  // the last, short part

  r = RunCli({"verify", index});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out, "1 missing, 1 damaged, repairable.\n")) << r.out;
  r = RunCli({"verify", "--json", index});
  EXPECT_TRUE(Has(r.out,
                  ",\"recovery_files\":2,\"recovery_ok\":true,\"recovery_problems\":[],"
                  "\"damaged\":2,\"repairable\":true,\"past_end\":[]}\n"))
      << r.out;

  r = RunCli({"revert", index});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Revert OK.\nparts 2 and 6 were rebuilt from the recovery files\n");
  EXPECT_EQ(karve::testing::ReadFile(file), source);
  EXPECT_FALSE(std::filesystem::exists(PartPathFor(file, 2))) << "a revert leaves the set as is";
  std::filesystem::remove(file);

  // To standard output alike: the lost parts rebuilt before a byte goes out,
  // the account on standard error, nothing left behind.
  const auto before_stream = Names(dir.path());
  r = RunCli({"revert", index, "-o", "-"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out == std::string(source.begin(), source.end())) << "the file, exactly";
  EXPECT_EQ(r.err, "Revert OK.\nparts 2 and 6 were rebuilt from the recovery files\n");
  EXPECT_EQ(Names(dir.path()), before_stream);

  // One more lost than the set can make up for: said, and nothing touched.
  std::filesystem::remove(RecoveryPathFor(file, 1));
  const auto before = Names(dir.path());
  r = RunCli({"repair", index});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.out,
                  "3 damaged in one group, 1 more recovery file would be needed: not repairable; "
                  "nothing was changed.\n"))
      << r.out;
  EXPECT_EQ(Names(dir.path()), before);

  // Back to two: repair rebuilds them in place, and the set is whole again.
  karve::testing::WriteFile(PartPathFor(file, 2),
                            std::vector<char>(source.begin() + kMiB, source.begin() + 2 * kMiB));
  r = RunCli({"repair", index});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Repaired: 2 files rebuilt and checked against the index.\n")) << r.out;
  r = RunCli({"verify", index});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "All 2 recovery files are there and match the index's checksums.\n"));
}
#endif

#ifdef KARVE_HAVE_RECOVERY
// A lost or damaged index comes back from a recovery file's copy: verify and
// revert say how, repair does it and goes on with the usual repair.
TEST(CliTest, ALostIndexComesBackByRepairAndVerifyAndRevertSaySo) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB + 9);
  const auto source = karve::testing::ReadFile(file);
  CliRun r = RunCli({"split", Text(file), "--recovery", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::remove(file);
  const std::string index = Text(IndexPathFor(file));
  const auto index_bytes = karve::testing::ReadFile(IndexPathFor(file));
  const std::string hint = "karve-cli: '" + Text(RecoveryPathFor(file, 1)) +
                           "' holds a copy of the index; run karve-cli repair '" + index +
                           "' to put it back\n";

  std::filesystem::remove(IndexPathFor(file));
  for (const char* command : {"verify", "revert"}) {
    SCOPED_TRACE(command);
    r = RunCli({command, index});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.err, hint)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  r = RunCli({"repair", index});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "rebuilt '" + index + "' from the copy in '" + Text(RecoveryPathFor(file, 1)) +
                       "'\nRepaired the index: the 4 parts and 2 recovery files match the "
                       "index's checksums.\n");
  EXPECT_EQ(karve::testing::ReadFile(IndexPathFor(file)), index_bytes);

  // Damaged, with a part lost too: both come back in one run.
  {
    std::fstream f(IndexPathFor(file), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(50);
    f.put('\x7f');
  }
  std::filesystem::remove(PartPathFor(file, 2));
  r = RunCli({"repair", index});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Repaired: 1 file rebuilt and checked against the index.\n")) << r.out;
  r = RunCli({"revert", index});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(karve::testing::ReadFile(file), source);

  // Recovery files of an older set keep no copy: nothing to rebuild from.
  std::filesystem::remove(IndexPathFor(file));
  for (unsigned j = 1; j <= 2; ++j) std::filesystem::resize_file(RecoveryPathFor(file, j), kMiB);
  r = RunCli({"repair", index});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "karve-cli: no recovery file holds a sound copy of the index\n")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(IndexPathFor(file)));
}

// An index that lost its trailer's tag, or was cut to a few bytes past its
// 24 or to the 24 alone, is damaged, not an index without checksums: read as
// one, a damaged part would pass verify and go out in a revert. The 24 alone
// are told from an index of old by the recovery files' copies, which keep
// them with a trailer. Repair puts the index back from a copy, then the part.
TEST(CliTest, AnIndexCutOrWithoutItsTagIsDamagedNotOneWithoutChecksums) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB + 9);
  const auto source = karve::testing::ReadFile(file);
  CliRun r = RunCli({"split", Text(file), "--recovery", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::remove(file);
  const std::string index = Text(IndexPathFor(file));
  const auto index_bytes = karve::testing::ReadFile(IndexPathFor(file));
  std::vector<char> without_tag(index_bytes.begin(), index_bytes.begin() + 24);
  without_tag.insert(without_tag.end(), index_bytes.begin() + 32, index_bytes.end());
  const struct {
    const char* what;
    std::vector<char> bytes;
  } cases[] = {{"the tag lost", without_tag},
               {"cut to 28 bytes", {index_bytes.begin(), index_bytes.begin() + 28}},
               {"cut to its 24 bytes", {index_bytes.begin(), index_bytes.begin() + 24}}};
  const std::string hint = "karve-cli: '" + Text(RecoveryPathFor(file, 1)) +
                           "' holds a copy of the index; run karve-cli repair '" + index +
                           "' to put it back\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(IndexPathFor(file), c.bytes);
    {  // the same length, other bytes: only a checksum tells
      std::fstream f(PartPathFor(file, 2), std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(100);
      f.put('\x7f');
    }
    for (const char* command : {"verify", "info", "revert"}) {
      SCOPED_TRACE(command);
      r = RunCli({command, index});
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_FALSE(Has(r.out, "All 4 parts are there")) << r.out;
      EXPECT_FALSE(Has(r.out, "Revert OK.")) << r.out;
      EXPECT_TRUE(Has(r.err, hint)) << r.err;
      EXPECT_FALSE(std::filesystem::exists(file));
    }

    r = RunCli({"repair", index});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(karve::testing::ReadFile(IndexPathFor(file)), index_bytes);
    r = RunCli({"verify", index});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    r = RunCli({"revert", index});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(karve::testing::ReadFile(file), source);
    std::filesystem::remove(file);
  }
}

#ifndef _WIN32
// A FIFO at the index's name is the user's: no repair takes it for a lost
// index and puts a file in its place, though a recovery file holds a copy.
// On POSIX a non-file and damaged data share their code; their causes do not.
TEST(CliTest, ARepairNeverReplacesAFifoStandingWhereTheIndexBelongs) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB + 9);
  CliRun r = RunCli({"split", Text(file), "--recovery", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::filesystem::remove(IndexPathFor(file));
  ASSERT_EQ(::mkfifo(IndexPathFor(file).c_str(), 0600), 0);
  const std::string index = Text(IndexPathFor(file));
  for (const char* command : {"repair", "verify"}) {
    SCOPED_TRACE(command);
    r = RunCli({command, index});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Has(r.out + r.err, "rebuilt")) << r.err;
    EXPECT_FALSE(Has(r.err, "holds a copy of the index")) << r.err;
    EXPECT_TRUE(std::filesystem::is_fifo(IndexPathFor(file)));
  }
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}
#endif
#endif

// Without the index and any copy of it, the parts join by their sizes alone,
// said plainly, and only when those sizes describe one split.
TEST(CliTest, RevertWithoutIndexJoinsOnlyPartsWhoseSizesAgree) {
  TempDir dir;
  const auto file = dir / "f";
  SplitPatternFile(file, 3 * kMiB + 9);
  const auto source = karve::testing::ReadFile(file);
  std::filesystem::remove(file);
  std::filesystem::remove(IndexPathFor(file));

  CliRun r = RunCli({"revert", Text(IndexPathFor(file))});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "run karve-cli revert --without-index '" + Text(file) +
                             "' to join the parts by their sizes alone\n"))
      << r.err;
  r = RunCli({"revert", "--without-index", Text(file)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Revert OK.\n");
  EXPECT_EQ(r.err,
            "karve-cli: joined 4 parts by their sizes alone: without the index no checksum could "
            "be checked\n");
  EXPECT_EQ(karve::testing::ReadFile(file), source);
  std::filesystem::remove(file);

  const struct {
    const char* name;
    std::function<void()> harm;
    int exit_code;
    std::string err;
  } cases[] = {
      {"a middle part cut short",
       [&] { std::filesystem::resize_file(PartPathFor(file, 2), kMiB - 1); }, 1,
       "the parts' sizes describe no one split"},
      {"a part missing before the last", [&] { std::filesystem::remove(PartPathFor(file, 3)); }, 1,
       "this part is missing, though the set goes on to part 4"},
      {"the output there, with -n", [&] { WriteFile(file, {'k'}); }, 1,
       "exists; not replaced (--no-clobber)"},
      {"to standard output", [] {}, 2, "--without-index writes a file, not standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parts = Names(dir.path());
    const std::vector<char> part_2 = karve::testing::ReadFile(PartPathFor(file, 2));
    const std::vector<char> part_3 = karve::testing::ReadFile(PartPathFor(file, 3));
    c.harm();
    const auto before = Names(dir.path());
    r = RunCli(
        {"revert", "--without-index", "-n", Text(file), "-o", c.exit_code == 2 ? "-" : Text(file)});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(Has(r.err, c.err)) << r.err;
    EXPECT_EQ(Names(dir.path()), before) << "nothing written";
    std::filesystem::remove(file);
    WriteFile(PartPathFor(file, 2), part_2);
    WriteFile(PartPathFor(file, 3), part_3);
    EXPECT_EQ(Names(dir.path()), parts);
  }
}

// The forms for a stick: the set read back from the medium, the files a
// set with recovery files may lose, the largest block the destination
// holds, and parts gathered from several folders.
TEST(CliTest, TheMediumAwareFormsOfSplitAndRevert) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 5 * kMiB + 9);
  const auto source = karve::testing::ReadFile(file);
#ifdef KARVE_HAVE_RECOVERY
  CliRun r = RunCli({"split", Text(file), "--check-medium", "--recovery", "2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Karve OK. The set was read back from the medium.\n"
            "Any 2 of these 8 files may be lost: revert still rebuilds 'f'.\n");
#else
  CliRun r = RunCli({"split", Text(file), "--check-medium"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Karve OK. The set was read back from the medium.\n");
#endif
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  for (const auto& [n, to] : {std::pair{1, "a"}, {2, "a"}, {6, "b"}})
    std::filesystem::rename(PartPathFor(file, n), dir / to / PartPathFor(file, n).filename());
  const std::string index = Text(IndexPathFor(file));
  r = RunCli({"verify", index, "--parts-from", Text(dir / "a"), "--parts-from", Text(dir / "b")});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "All 6 parts are there")) << r.out;
  r = RunCli({"revert", index, "-o", Text(dir / "out"), "--parts-from", Text(dir / "a"),
              "--parts-from=" + Text(dir / "b")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(karve::testing::ReadFile(dir / "out"), source);

  // No file-size limit here: the whole file is one part.
  r = RunCli({"split", Text(file), "g", "-b", "max", "-d", Text(dir / "b")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::filesystem::file_size(dir / "b" / "g.PART_1"), 5 * kMiB + 9);
  EXPECT_FALSE(std::filesystem::exists(dir / "b" / "g.PART_2"));
}

TEST(CliTest, RevertOfAnIndexWithoutChecksumsWarnsAndRuns) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, kMiB + 9);
  WriteIndex(Plan(kMiB + 9, kMiB, 2, file), IndexChecksums{});  // 24 bytes, as of old
  const auto bytes = karve::testing::ReadFile(file);
  WriteFile(PartPathFor(file, 1), {bytes.begin(), bytes.begin() + kMiB});
  WriteFile(PartPathFor(file, 2), {bytes.begin() + kMiB, bytes.end()});
  std::filesystem::remove(file);

  const CliRun r = RunCli({"revert", Text(IndexPathFor(file))});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Revert OK.\n");
  EXPECT_EQ(r.err, "karve-cli: '" + Text(IndexPathFor(file)) +
                       "' carries no checksums: the parts could not be verified\n");
  EXPECT_EQ(karve::testing::ReadFile(file), bytes);
}

TEST(CliTest, InfoSummarisesThePlanAndNamesOnlyTheMissingOrShortParts) {
  TempDir dir;
  const auto file = dir / "clip.mp4";
  SplitPatternFile(file, 2 * kMiB + 3);
  const std::string index = Text(IndexPathFor(file));

  CliRun r = RunCli({"info", index});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const std::string& want :
       {"Rebuilds:     '" + Text(file) + "'\n",
        std::string("Total size:   2097155 bytes (2.0 MiB)\n"),
        std::string("Block size:   1048576 bytes (1.0 MiB)\n"), std::string("Block count:  3\n"),
        std::string("Checksums:    XXH3-128"), std::string("File hash:    "),
        std::string("All parts are there at full size.\n")})
    EXPECT_TRUE(Has(r.out, want)) << want << "\n" << r.out;
  // Parts are named only to say what is wrong with them, and to join them.
  const auto named = [](const std::string& out, const std::string& what) {
    for (const auto& line : Lines(out))
      if (!line.starts_with("Join:") && Has(line, what)) return true;
    return false;
  };
  EXPECT_FALSE(named(r.out, "PART_")) << r.out;

  std::filesystem::resize_file(PartPathFor(file, 3), 2);
  std::filesystem::remove(PartPathFor(file, 2));
  r = RunCli({"info", index});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_FALSE(named(r.out, "PART_1")) << r.out;
  EXPECT_TRUE(Has(r.out, "  '" + Text(PartPathFor(file, 2)) + "': missing")) << r.out;
  EXPECT_TRUE(Has(r.out, "  '" + Text(PartPathFor(file, 3)) + "': short, 2 of 3 bytes")) << r.out;
  EXPECT_TRUE(Has(r.out, "2 of 3 parts are missing, short or damaged (1 missing, 1 short).\n"))
      << r.out;

  // Without checksums it says so.
  WriteIndex(Plan(5, kMiB, 1, dir / "old"), IndexChecksums{});
  WriteFile(dir / "old.PART_1", {'a', 'b', 'c', 'd', 'e'});
  r = RunCli({"info", Text(dir / "old.INDEX")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Has(r.out, "Checksums:    none")) << r.out;
}

// A split cut short past its commit point: info and verify, which write
// nothing, read the new set it made and leave every file as it is; repair,
// which writes, finishes the commit first.
TEST(CliTest, InfoAndVerifyOfASetWhoseCommitWasCutShortChangeNoFile) {
  TempDir dir;
  const auto file = dir / "f";
  SplitPatternFile(file, 3 * kMiB + 5);
  // As a kill leaves it: the new index as the record, parts 3 and 4 still
  // under their temporary names, the old set's index at the index's name.
  const auto index = IndexPathFor(file);
  std::filesystem::rename(index, CommitRecordPathFor(index));
  for (const int n : {3, 4})
    std::filesystem::rename(PartPathFor(file, n), TemporaryPathFor(PartPathFor(file, n)));
  WriteIndex(Plan(3 * kMiB + 5, 2 * kMiB, 2, file), IndexChecksums{});
  std::filesystem::remove(file);
  const auto contents = [&dir] {
    std::vector<std::pair<std::string, std::vector<char>>> all;
    for (const auto& name : Names(dir.path())) all.emplace_back(name, ReadFile(dir / name));
    return all;
  };
  const auto cut = contents();

  CliRun r = RunCli({"info", Text(index)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "Block count:  4\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "All parts are there at full size.\n")) << r.out;
  // No join by the final names, which would take the old set's bytes.
  EXPECT_TRUE(Has(r.out, "Join:         not yet:")) << r.out;
  EXPECT_EQ(contents(), cut) << "info changed the set";
  r = RunCli({"verify", Text(index)});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(contents(), cut) << "verify changed the set";

  // Whole once finished, and with nothing to rebuild from it says so.
  r = RunCli({"repair", Text(index)});
  EXPECT_TRUE(Has(r.err, "the set has no recovery files to rebuild from")) << r.err;
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"f.INDEX", "f.PART_1", "f.PART_2", "f.PART_3", "f.PART_4"}));
  EXPECT_EQ(RunCli({"verify", Text(index)}).exit_code, 0);
  r = RunCli({"info", Text(index)});
  EXPECT_TRUE(Has(r.out, "Join:         ") && !Has(r.out, "not yet")) << r.out;
}

TEST(CliTest, InfoOfACraftedOrUnreadableIndexEndsAtOnce) {
  TempDir dir;
  // A count as large as part names go, over one byte of data: one part matters.
  WriteIndex(Plan(1, kMiB, kMaxPartCount, dir / "many"), IndexChecksums{});
  CliRun r = RunCli({"info", Text(dir / "many.INDEX")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_LE(Lines(r.out).size(), 12u) << r.out;
  EXPECT_TRUE(Has(r.out, "Block count:  2147483647\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "1 part holds data")) << r.out;
  EXPECT_TRUE(Has(r.out, "'" + Text(dir / "many.PART_1") + "': missing")) << r.out;

  EXPECT_EQ(RunCli({"info", Text(dir / "none.INDEX")}).exit_code, 1);
  WriteFile(dir / "short.INDEX", std::vector<char>(10, 0));
  EXPECT_EQ(RunCli({"info", Text(dir / "short.INDEX")}).exit_code, 1);
  // Block size 0, and a count too large to name: refused without listing parts.
  WriteIndex(Plan(5, 0, 1, dir / "zero"), IndexChecksums{});
  EXPECT_EQ(RunCli({"info", Text(dir / "zero.INDEX")}).exit_code, 1);
  WriteIndex(Plan(1, kMiB, ~0ull, dir / "huge"), IndexChecksums{});
  r = RunCli({"info", Text(dir / "huge.INDEX")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "cannot describe a rebuild")) << r.err;
  EXPECT_FALSE(Has(r.out, "PART_")) << r.out;

  // A damaged checksum trailer: each command gives the reason, not only the code's text.
  SplitPatternFile(dir / "t", 5);
  auto bytes = karve::testing::ReadFile(IndexPathFor(dir / "t"));
  bytes[bytes.size() - 3] ^= 1;
  WriteFile(IndexPathFor(dir / "t"), bytes);
  for (const char* command : {"info", "verify", "revert"}) {
    SCOPED_TRACE(command);
    r = RunCli({command, Text(IndexPathFor(dir / "t"))});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.err, "(the index's checksum trailer fails its own check)")) << r.err;
  }
}

#ifndef _WIN32

TEST(CliTest, ProgressBarIsDrawnOnlyOnATerminalAndStaysOnOneLine) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  for (const int columns : {40, 200}) {
    SCOPED_TRACE(columns);
    std::filesystem::remove(IndexPathFor(file));
    CliOptions terminal;
    terminal.terminal_columns = columns;
    for (const auto& args : {std::vector<std::string>{"split", Text(file)},
                             std::vector<std::string>{"revert", Text(IndexPathFor(file))}}) {
      SCOPED_TRACE(args[0]);
      const CliRun r = RunCli(args, terminal);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(Has(r.err, "100%")) << r.err;
      if (columns > 80) {
        EXPECT_TRUE(Has(r.err, "3.0 MiB / 3.0 MiB")) << r.err;
        EXPECT_TRUE(Has(r.err, " left")) << r.err;
      }
      // Every redraw and every line ends before the last column.
      std::size_t run = 0;
      for (const char ch : r.err) {
        run = (ch == '\r' || ch == '\n') ? 0 : run + 1;
        EXPECT_LT(run, static_cast<std::size_t>(columns)) << r.err;
        if (run >= static_cast<std::size_t>(columns)) break;
      }
    }
  }
  // Not a terminal: nothing but the result.
  std::filesystem::remove(IndexPathFor(file));
  EXPECT_EQ(RunCli({"split", Text(file)}).err, "");
}

TEST(CliTest, AFailedWriteToStandardOutputFails) {
  TempDir dir;
  SplitPatternFile(dir / "f", 3);
  CliOptions full;
  full.stdout_path = "/dev/full";
  for (const auto& args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-V"},
                           std::vector<std::string>{"split", Text(dir / "f")},
                           std::vector<std::string>{"info", Text(dir / "f.INDEX")},
                           std::vector<std::string>{"verify", Text(dir / "f.INDEX")}}) {
    SCOPED_TRACE(args[0]);
    const CliRun r = RunCli(args, full);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.err, "karve-cli: cannot write to standard output: " +
                               std::string(platform::ErrorText(ENOSPC))))
        << r.err;
  }
}

// A signal stops the run at its next window: the engine removes what it was
// writing, and the program exits as the signal would have ended it.
TEST(CliTest, ASignalStopsTheRunAndLeavesNothingBehind) {
  // Sparse sources, large enough that no run ends before the signal comes;
  // what the engine writes is reserved on disk as it goes, so the blocks and
  // the rebuilt file stay at 1 and 2 GiB. The split's set must fit the free
  // room, or it is refused before it begins.
  constexpr std::uint64_t kGiB = 1ull << 30;
  TempDir dir;
  const std::uint64_t room = std::filesystem::space(dir.path()).available / 4 * 3 / kGiB * kGiB;
  if (room < 2 * kGiB) GTEST_SKIP() << "needs 3 GiB free for a split that lasts";
  const auto file = dir / "big";
  karve::testing::MakeSparseFile(file, std::min(64 * kGiB, room));
  // A revert's parts and an index without checksums, and a file at the
  // output that must stay as it was.
  WriteIndex(Plan(2 * kGiB, kGiB, 2, dir / "joined"), IndexChecksums{});
  karve::testing::MakeSparseFile(dir / "joined.PART_1", kGiB);
  karve::testing::MakeSparseFile(dir / "joined.PART_2", kGiB);
  WriteFile(dir / "joined", {'o', 'l', 'd'});
  const auto before = Names(dir.path());

  struct Case {
    std::vector<std::string> args;
    int signal;
  };
  const Case cases[] = {
      {{"split", Text(file), "-b", "1G"}, SIGINT},
      {{"split", Text(file), "--parts", "64"}, SIGTERM},
      {{"revert", Text(dir / "joined.INDEX")}, SIGHUP},
      {{"revert", Text(dir / "joined.INDEX")}, SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.signal));
    CliOptions options;
    bool sent = false;
    options.while_running = [&](long pid) {
      // Once a temporary file shows, the run is under way.
      for (int tries = 0; tries < 60000 && !sent; ++tries) {
        for (const auto& name : Names(dir.path())) {
          if (name.ends_with(".karve-partial")) {
            sent = ::kill(static_cast<pid_t>(pid), c.signal) == 0;
            break;
          }
        }
        if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    const CliRun r = RunCli(c.args, options);
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.exit_code, 128 + c.signal) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.ends_with("karve-cli: stopped; nothing was changed\n")) << r.err;
    EXPECT_FALSE(Has(r.err, "Error Code:")) << r.err;
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_EQ(karve::testing::ReadFile(dir / "joined"), (std::vector<char>{'o', 'l', 'd'}));
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace karve

namespace karve::cli {
namespace {

using karve::testing::TempDir;
using karve::testing::WritePatternFile;

// revert, info and verify refuse what is no index before they say anything
// of it, in words that say what it is instead.
TEST(CliTest, CommandsRefuseWhatIsNoIndexAndSayWhatItIs) {
  TempDir dir;
  WritePatternFile(dir / "clip.mp4", 5000000);
  karve::testing::WriteFile(dir / "cut.INDEX", std::vector<char>(10, 0));
  std::filesystem::create_directory(dir / "folder.INDEX");
  const std::pair<const char*, std::string> rows[] = {
      {"clip.mp4",
       "' is not a Karve index: it holds 5000000 bytes; an index holds 24 bytes and an "
       "optional checksum trailer"},
      {"cut.INDEX", "' is a truncated index: it holds 10 bytes of the 24 an index begins with"},
      {"folder.INDEX",
       "' is not a regular file but a folder: an index is a file of 24 bytes and "
       "an optional checksum trailer"},
  };
  for (const auto& [name, said] : rows) {
    for (const std::string command : {"revert", "info", "verify"}) {
      SCOPED_TRACE(command + " " + name);
      const CliRun r = RunCli({command, Text(dir / name)});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.out, "");
      auto lines = Lines(r.err);
      // A revert says it as the dialog's would, with the code first.
      if (command == "revert") {
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("Error Code:")) << r.err;
        if (std::string(name) == "cut.INDEX") {
          EXPECT_EQ(lines[0], "Error Code:" + std::to_string(platform::ErrorShortFile()));
        }
        lines.erase(lines.begin());
      }
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0], "karve-cli: '" + Text(dir / name) + said);
    }
  }
  EXPECT_EQ(Names(dir.path()).size(), 3u);  // nothing written
}

TEST(CliTest, NoClobberQuietAndVerbose) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 2 * kMiB + 1);
  CliRun r = RunCli({"split", Text(file), "-q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  r = RunCli({"split", Text(file), "--verbose", "-b", "2M"});
  EXPECT_EQ(r.out, "Karve OK.\nwrote '" + Text(dir / "f.PART_1") + "' (2.0 MiB)\nwrote '" +
                       Text(dir / "f.PART_2") + "' (1 B)\nwrote '" + Text(dir / "f.INDEX") +
                       "'\n2 parts of 2.0 MiB (the last 1 B) and the index in '" +
                       Text(dir.path()) + "'\n");

  // The source is still there: --no-clobber leaves it, and writes nothing.
  const auto before = Names(dir.path());
  for (const char* flag : {"-n", "--no-clobber"}) {
    r = RunCli({"revert", Text(dir / "f.INDEX"), flag});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "karve-cli: '" + Text(file) + "' exists; not replaced (--no-clobber)\n");
    EXPECT_EQ(Names(dir.path()), before);
  }
  r = RunCli({"revert", Text(dir / "f.INDEX"), "-n", "-o", Text(dir / "new"), "-v"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Revert OK.\nwrote '" + Text(dir / "new") +
                       "': 2.0 MiB, every part verified against the index's checksums\n");
  r = RunCli({"revert", Text(dir / "f.INDEX"), "-q"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST(CliTest, InfoAndVerifyAsJson) {
  TempDir dir;
#ifdef _WIN32
  const auto file = dir / "f";  // a quote or a backslash cannot be in a name there
#else
  const auto file = dir / "f \"q\"\\";
#endif
  WritePatternFile(file, 2 * kMiB + 1);
  ASSERT_EQ(RunCli({"split", Text(file), "-q"}).exit_code, 0);
  std::filesystem::remove(karve::PartPathFor(file, 2));
  // The name's quote and backslash come out escaped; the rest as it is.
  const std::string index = karve::text::JsonPath(karve::IndexPathFor(file));
  const std::string part = karve::text::JsonPath(karve::PartPathFor(file, 2));
#ifndef _WIN32
  ASSERT_TRUE(Has(index, "f \\\"q\\\"\\\\.INDEX\"")) << index;
#endif
  for (const char* command : {"info", "verify"}) {
    SCOPED_TRACE(command);
    const CliRun r = RunCli({command, "--json", Text(karve::IndexPathFor(file))});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.starts_with("{\"index\":" + index +
                                  ",\"rebuilds\":" + karve::text::JsonPath(file) +
                                  ",\"total_size\":2097153,\"block_size\":1048576,"
                                  "\"block_count\":3,\"parts_with_data\":3,\"checksums\":true,"
                                  "\"file_hash\":\""))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\"ok\":false,\"problems\":[{\"part\":2,\"path\":" + part +
                               ",\"state\":\"missing\",\"need\":1048576,\"have\":0}],"
                               "\"unlisted_problems\":0" +
                               (std::string(command) == "verify" ? ",\"past_end\":[]" : "") +
                               "}\n"))
        << r.out;
  }

  // A part that does not match: verify compared the checksums, and its keys
  // say so beside the mismatch; info reads no part's bytes.
  auto bytes = karve::testing::ReadFile(karve::PartPathFor(file, 1));
  bytes[7] ^= 1;
  karve::testing::WriteFile(karve::PartPathFor(file, 1), bytes);
  CliRun r = RunCli({"verify", "--json", Text(karve::IndexPathFor(file))});
  EXPECT_TRUE(Has(r.out, "\"checksums_compared\":true,\"ok\":false,\"problems\":[{\"part\":1,"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"state\":\"mismatch\"")) << r.out;
  r = RunCli({"info", "--json", Text(karve::IndexPathFor(file))});
  EXPECT_TRUE(Has(r.out, "\"checksums_compared\":false,")) << r.out;
}

}  // namespace
}  // namespace karve::cli
