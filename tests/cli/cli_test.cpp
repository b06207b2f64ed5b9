// Runs the real karve-cli binary and checks what a user sees.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "engine/index_file.h"
#include "tests/support/temp_dir.h"

namespace karve {
namespace {

using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

struct CliRun {
  int exit_code;
  std::string out;  // stdout and stderr together
};

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CliRun RunCli(const std::string& args) {
  const std::string cmd = Quote(KARVE_CLI_PATH) + " " + args + " 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  CliRun r{-1, {}};
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) r.out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(CliTest, HelpVersionAndUsageErrors) {
  EXPECT_EQ(RunCli("--help").exit_code, 0);
  EXPECT_NE(RunCli("--help").out.find("Usage: karve-cli"), std::string::npos);
  const CliRun version = RunCli("--version");
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_NE(version.out.find("1.0.0.1"), std::string::npos);
  EXPECT_EQ(RunCli("").exit_code, 2);
  EXPECT_EQ(RunCli("frobnicate").exit_code, 2);
  EXPECT_EQ(RunCli("info").exit_code, 2);
  EXPECT_EQ(RunCli("info a b").exit_code, 2);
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
  EXPECT_NE(r.out.find("cannot describe a rebuild"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace karve
