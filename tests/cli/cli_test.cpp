// Runs the real karve-cli binary and checks what a user sees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/index_file.h"
#include "tests/support/temp_dir.h"

namespace karve {
namespace {

using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

struct CliRun {
  int exit_code;
  std::string out;  // standard output
  std::string err;  // standard error
  std::string all() const { return out + err; }
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string Q(const std::filesystem::path& p) { return Quote(p.string()); }

std::string Slurp(const std::filesystem::path& p) {
  const auto bytes = karve::testing::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the binary with stdout on a pipe and stderr in a file, neither a terminal.
CliRun RunCli(const std::string& args) {
  TempDir scratch;
  const auto err_path = scratch / "stderr";
  const std::string cmd = Quote(KARVE_CLI_PATH) + " " + args + " 2>" + Q(err_path);
  FILE* pipe = ::popen(cmd.c_str(), "r");
  CliRun r{-1, {}, {}};
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) r.out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = Slurp(err_path);
  return r;
}

// Byte for byte, a chunk at a time: whole-file reads are slow for tens of MiB.
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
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

TEST(CliTest, HelpVersionAndUsageErrors) {
  const CliRun help = RunCli("--help");
  EXPECT_EQ(help.exit_code, 0);
  for (const char* want : {"Usage: karve-cli", "split FILE [--block-size SIZE]", "revert INDEX"})
    EXPECT_NE(help.out.find(want), std::string::npos) << want;
  const CliRun version = RunCli("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_NE(version.out.find("1.0.0.1"), std::string::npos);

  // Each is refused before any file is looked at: the file named need not exist.
  for (const char* args :
       {"", "frobnicate", "info", "info a b", "split", "split a b", "split a --block-size",
        "split a -b", "split a --block-size 12Q", "split a --block-size=-1",
        "split a -b 18446744073709551616", "split a -b 1.5M", "split a --bogus", "revert",
        "revert a b"}) {
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.exit_code, 2) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("karve-cli"), std::string::npos) << args;
  }
}

TEST(CliTest, InfoReportsThePlanAndEachPart) {
  TempDir dir;
  const auto file = dir / "clip.mp4";
  SplitInfo plan{2 * 1048576 + 3, 1048576, 3, file};
  ASSERT_EQ(WriteIndexFile(plan), 1);
  WritePatternFile(PartPathFor(file, 1), 1048576);
  WritePatternFile(PartPathFor(file, 2), 1048576);
  WritePatternFile(PartPathFor(file, 3), 3);
  const std::string index = Quote(IndexPathFor(file).string());

  CliRun r = RunCli("info " + index);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const char* want : {"Total size:   2097155", "Block size:   1048576", "Block count:  3",
                           "clip.mp4.PART_3: ok, 3 bytes"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  EXPECT_NE(r.out.find("Rebuilds:     " + file.string() + "\n"), std::string::npos);

  WriteFile(PartPathFor(file, 3), {'x', 'y'});
  r = RunCli("info " + index);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("PART_3: short, 2 of 3 bytes"), std::string::npos) << r.out;

  std::filesystem::remove(PartPathFor(file, 2));
  r = RunCli("info " + index);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("PART_2: missing"), std::string::npos) << r.out;
}

TEST(CliTest, InfoFailsOnAnUnreadableOrNonsenseIndex) {
  TempDir dir;
  EXPECT_EQ(RunCli("info " + Quote((dir / "none.INDEX").string())).exit_code, 1);
  WriteFile(dir / "short.INDEX", std::vector<char>(10, 0));
  EXPECT_EQ(RunCli("info " + Quote((dir / "short.INDEX").string())).exit_code, 1);
  // Block size 0, and a count too large to name: refused without listing parts.
  ASSERT_EQ(WriteIndexFile(SplitInfo{5, 0, 1, dir / "zero"}), 1);
  EXPECT_EQ(RunCli("info " + Quote((dir / "zero.INDEX").string())).exit_code, 1);
  ASSERT_EQ(WriteIndexFile(SplitInfo{1, 1048576, ~0ull, dir / "huge"}), 1);
  const CliRun r = RunCli("info " + Quote((dir / "huge.INDEX").string()));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot describe a rebuild"), std::string::npos) << r.err;
}

constexpr std::uint64_t kMiB = 1048576;
constexpr char kLimitNotice[] = "The limit block size is 1M.\n";

TEST(CliTest, SplitThenRevertRebuildsTheFileAtTheChosenBlockSize) {
  struct Case {
    const char* block_arg;
    std::uint64_t file_size;
    std::uint64_t block_size;  // as the index must record it
    const char* notice;        // on stderr before the split runs
  };
  const Case cases[] = {
      {"", 2 * kMiB + 5, kMiB, ""},
      {"--block-size 2M", 4 * kMiB + 1, 2 * kMiB, ""},
      {"--block-size=3145728", 3 * kMiB, 3 * kMiB, ""},
      {"-b 12mib", 25 * kMiB + 3, 12 * kMiB, ""},  // parts copied in several windows
      {"-b 1000", kMiB + 1, kMiB, kLimitNotice},
      {"-b 0", 3, kMiB, kLimitNotice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_arg);
    TempDir dir;
    const auto file = dir / "my data.bin";
    WritePatternFile(file, c.file_size);

    CliRun r = RunCli("split " + Q(file) + " " + c.block_arg);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Karve OK.\n");
    EXPECT_EQ(r.err, c.notice);
    SplitInfo plan;
    ASSERT_EQ(ReadIndexFile(IndexPathFor(file), plan), 1);
    EXPECT_EQ(plan.ullBlockSize, c.block_size);
    EXPECT_EQ(plan.ullBlockCount, BlockCountFor(c.file_size, c.block_size));

    const auto original = dir / "original";
    std::filesystem::rename(file, original);
    r = RunCli("revert " + Q(IndexPathFor(file)));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Revert OK.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SameBytes(file, original));
  }
}

// A failure prints the engine's message and a line naming the file and the
// system's description of the code, both on stderr, and exits with 1.
TEST(CliTest, FailuresGoToStderrWithTheCodeAndTheFile) {
  struct Case {
    const char* name;
    std::function<std::string(const TempDir&)> arrange;  // returns the arguments
    const char* subject;   // the file the cause line names
    int code;
    bool engine_message;   // "Error Code:%d" comes first
  };
  auto write_index = [](const std::filesystem::path& file, std::uint64_t total) {
    ASSERT_EQ(WriteIndexFile(SplitInfo{total, kMiB, BlockCountFor(total, kMiB), file}), 1);
  };
  const Case cases[] = {
      {"split of a missing file",
       [](const TempDir& d) { return "split " + Q(d / "f"); }, "f", ENOENT, true},
      {"split of a folder",
       [](const TempDir& d) {
         std::filesystem::create_directory(d / "f");
         return "split " + Q(d / "f");
       },
       "f", EISDIR, true},
      {"split whose index cannot be written",
       [](const TempDir& d) {
         WritePatternFile(d / "f", kMiB + 1);
         std::filesystem::create_directory(d / "f.INDEX");
         return "split " + Q(d / "f");
       },
       "f.INDEX", EISDIR, false},
      {"split whose second part cannot be created",
       [](const TempDir& d) {
         WritePatternFile(d / "f", kMiB + 1);
         std::filesystem::create_directory(d / "f.PART_2");
         return "split " + Q(d / "f");
       },
       "f.PART_2", EISDIR, true},
      {"revert of a missing index",
       [](const TempDir& d) { return "revert " + Q(d / "f.INDEX"); }, "f.INDEX", ENOENT, true},
      {"revert of a short index",
       [](const TempDir& d) {
         WriteFile(d / "f.INDEX", std::vector<char>(10, 0));
         return "revert " + Q(d / "f.INDEX");
       },
       "f.INDEX", ENODATA, true},
      {"revert with a part missing",
       [&](const TempDir& d) {
         write_index(d / "f", 2 * kMiB + 1);
         WritePatternFile(d / "f.PART_1", kMiB);
         WritePatternFile(d / "f.PART_3", 1);
         return "revert " + Q(d / "f.INDEX");
       },
       "f.PART_2", ENOENT, true},
      {"revert onto a folder",
       [&](const TempDir& d) {
         write_index(d / "f", 3);
         WritePatternFile(d / "f.PART_1", 3);
         std::filesystem::create_directory(d / "f");
         return "revert " + Q(d / "f.INDEX");
       },
       "f", EISDIR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const CliRun r = RunCli(c.arrange(dir));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), c.engine_message ? 2u : 1u) << r.err;
    if (c.engine_message) {
      EXPECT_EQ(lines[0], "Error Code:" + std::to_string(c.code));
    }
    const std::string cause =
        "karve-cli: " + (dir / c.subject).string() + ": " + std::strerror(c.code);
    EXPECT_EQ(lines.back().substr(0, cause.size()), cause) << r.err;
  }
}

// Runs the binary with stderr on a terminal, as at an interactive shell, and
// stdout on a pipe.
CliRun RunCliOnTerminal(std::vector<std::string> args) {
  int master = -1, slave = -1, out[2];
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || ::pipe(out) != 0)
    return {-1, {}, std::strerror(errno)};
  args.insert(args.begin(), KARVE_CLI_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  CliRun r{-1, {}, {}};
  std::array<char, 4096> buf;
  // The terminal side reads EIO, not 0, once the child has gone.
  for (ssize_t n; (n = ::read(master, buf.data(), buf.size())) > 0;) r.err.append(buf.data(), n);
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) r.out.append(buf.data(), n);
  ::close(master);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(CliTest, ProgressBarIsDrawnOnlyOnATerminal) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  CliRun r = RunCliOnTerminal({"split", file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Karve OK.\n");
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/s"), std::string::npos) << r.err;

  r = RunCliOnTerminal({"revert", IndexPathFor(file).string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Revert OK.\n");
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;

  // Not a terminal: nothing but the result.
  r = RunCli("split " + Q(file));
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace karve
