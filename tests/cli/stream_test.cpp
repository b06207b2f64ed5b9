// Streams through the real karve-cli: a split of what comes down a pipe, a
// FIFO or a block device writes what a split of a file holding the same
// bytes writes; a revert into a pipe sends only parts that were checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/run_cli.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace karve {
namespace {

using karve::testing::CliOptions;
using karve::testing::CliRun;
using karve::testing::kMiB;
using karve::testing::NamesIn;
using karve::testing::PatternBytes;
using karve::testing::RunCli;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;

std::string Text(const std::filesystem::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string Bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file in `a` is in `b` under the same name with the same bytes, and
// `b` holds nothing else.
::testing::AssertionResult SameFiles(const std::filesystem::path& a,
                                     const std::filesystem::path& b) {
  const auto names = NamesIn(a);
  if (names != NamesIn(b)) return ::testing::AssertionFailure() << "the names differ";
  for (const auto& name : names) {
    if (Bytes(a / name) != Bytes(b / name))
      return ::testing::AssertionFailure() << name << " differs";
  }
  return ::testing::AssertionSuccess();
}

// The set a split of a file named `name` holding `bytes` writes, in `dir`.
void SplitAsFile(const std::filesystem::path& dir, const std::string& name,
                 const std::string& bytes, const std::string& block) {
  std::filesystem::create_directories(dir / "source");
  std::ofstream(dir / "source" / name, std::ios::binary) << bytes;
  const CliRun r = RunCli({"split", Text(dir / "source" / name), "-b", block, "-d", Text(dir)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

std::string Pattern(std::uint64_t size) {
  const std::vector<char> v = PatternBytes(0, static_cast<std::size_t>(size));
  return std::string(v.begin(), v.end());
}

TEST(StreamTest, ASplitOfStandardInputWritesWhatASplitOfTheFileWrites) {
  struct Case {
    const char* what;
    std::uint64_t size;
    bool as_file;  // standard input a redirected file rather than a pipe
  };
  const Case cases[] = {
      {"an empty stream", 0, false},
      {"exactly three blocks", 3 * kMiB, false},
      {"three blocks and a byte", 3 * kMiB + 1, false},
      {"one block less a byte, from a file", kMiB - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string bytes = Pattern(c.size);
    SplitAsFile(dir / "want", "photos.tar", bytes, "1M");
    std::filesystem::create_directories(dir / "got");
    CliOptions options;
    if (c.as_file) {
      std::ofstream(dir / "input", std::ios::binary) << bytes;
      options.stdin_path = dir / "input";
    } else {
      options.stdin_bytes = bytes;
    }
    const CliRun r = RunCli({"split", "-", "photos.tar", "-d", Text(dir / "got")}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Karve OK.\n");
    std::filesystem::remove_all(dir / "want" / "source");
    EXPECT_TRUE(SameFiles(dir / "want", dir / "got"));
  }
}

TEST(StreamTest, RevertToAPipeSendsEachPartOnlyOnceItIsChecked) {
  struct Case {
    const char* block;
    std::uint64_t block_bytes;  // above the window, a part is hashed first, then sent
  };
  for (const Case& c : {Case{"1M", kMiB}, Case{"11M", 11 * kMiB}}) {
    SCOPED_TRACE(c.block);
    TempDir dir;
    const std::uint64_t size = 3 * c.block_bytes - 5;
    WritePatternFile(dir / "F", size);
    ASSERT_EQ(RunCli({"split", Text(dir / "F"), "-b", c.block}).exit_code, 0);
    const std::string whole = Bytes(dir / "F");
    const std::string index = Text(dir / "F.INDEX");
    CliOptions to_pipe;
    to_pipe.stdout_pipe = true;

    const CliRun ok = RunCli({"revert", index, "-o", "-"}, to_pipe);
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_TRUE(ok.out == whole) << ok.out.size() << " bytes of " << whole.size();
    EXPECT_EQ(ok.err, "Revert OK.\n");  // never in the data

    // Part 2 damaged in its middle: part 1 goes out whole, nothing of part 2.
    std::string part2 = Bytes(dir / "F.PART_2");
    part2[part2.size() / 2] ^= 1;
    std::ofstream(dir / "F.PART_2", std::ios::binary) << part2;
    const CliRun bad = RunCli({"revert", index, "-o", "-"}, to_pipe);
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(bad.out == Bytes(dir / "F.PART_1")) << bad.out.size() << " bytes";
    EXPECT_NE(bad.err.find("F.PART_2"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("checksum"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find("Revert OK."), std::string::npos) << bad.err;

    // A part that is missing is found before a byte goes out.
    std::filesystem::remove(dir / "F.PART_3");
    const CliRun missing = RunCli({"revert", index, "-o", "-"}, to_pipe);
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("F.PART_3"), std::string::npos) << missing.err;
  }
}

TEST(StreamTest, AReaderThatGoesAwayEndsTheRevertQuietly) {
  TempDir dir;
  WritePatternFile(dir / "F", 24 * kMiB);
  ASSERT_EQ(RunCli({"split", Text(dir / "F"), "-b", "4M"}).exit_code, 0);
  CliOptions head;
  head.stdout_pipe = true;
  head.stdout_read_limit = 1000;
  const CliRun r = RunCli({"revert", Text(dir / "F.INDEX"), "-o", "-"}, head);
#ifdef _WIN32
  EXPECT_EQ(r.exit_code, 1);
#else
  EXPECT_EQ(r.exit_code, 141);  // as the shell reports a process SIGPIPE ended
#endif
  EXPECT_EQ(r.err, "");
}

#ifndef _WIN32

// Runs `script` with sh, $K the program, in `dir`; the exit status.
int Shell(const std::filesystem::path& dir, const std::string& script) {
  const std::string command =
      "cd '" + Text(dir) + "' && K='" + KARVE_CLI_PATH + "' sh -c '" + script + "' >out 2>err";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StreamTest, AFifoByNameIsReadToItsEnd) {
  TempDir dir;
  const std::string bytes = Pattern(2 * kMiB + 7);
  SplitAsFile(dir / "want", "fifo", bytes, "1M");
  std::filesystem::remove_all(dir / "want" / "source");
  std::filesystem::create_directories(dir / "got");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The open waits for the writer, which comes later.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::ofstream(dir / "fifo", std::ios::binary) << bytes;
  });
  const CliRun r = RunCli({"split", Text(dir / "fifo"), "-d", Text(dir / "got")});
  writer.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(SameFiles(dir / "want", dir / "got"));
  // --parts needs a size the FIFO does not have.
  const CliRun parts = RunCli({"split", Text(dir / "fifo"), "--parts", "2"});
  EXPECT_EQ(parts.exit_code, 2);
  EXPECT_NE(parts.err.find("--block-size"), std::string::npos) << parts.err;
}

// A stream that is stopped halfway, its end never seen, leaves nothing of
// the run, and an old set of the same name as it was.
TEST(StreamTest, AStopMidStreamLeavesNoIndexAndNoPart) {
  TempDir dir;
  std::filesystem::create_directories(dir / "got");
  std::ofstream(dir / "got" / "x.INDEX", std::ios::binary) << "old";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The writer sends three blocks and a half, then holds the FIFO open.
  std::thread writer([&] {
    std::ofstream fifo(dir / "fifo", std::ios::binary);
    fifo << Pattern(3 * kMiB + kMiB / 2) << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  });
  CliOptions options;
  options.while_running = [](long pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ::kill(static_cast<pid_t>(pid), SIGINT);
  };
  const CliRun r = RunCli({"split", Text(dir / "fifo"), "x", "-d", Text(dir / "got")}, options);
  writer.join();
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_EQ(NamesIn(dir / "got"), std::vector<std::string>{"x.INDEX"});
  EXPECT_EQ(Bytes(dir / "got" / "x.INDEX"), "old");
}

TEST(StreamTest, ABlockDeviceIsSplitByItsOwnSize) {
  if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
  TempDir dir;
  // A loop device is as large as its file in whole sectors.
  WritePatternFile(dir / "disk.img", 3 * kMiB + 512);
  const std::string attach = "losetup --find --show '" + Text(dir / "disk.img") + "' > '" +
                             Text(dir / "device") + "' 2>/dev/null";
  if (std::system(attach.c_str()) != 0) GTEST_SKIP() << "no loop device could be attached";
  std::string device = Bytes(dir / "device");
  while (!device.empty() && device.back() == '\n') device.pop_back();
  struct Detach {
    std::string device;
    ~Detach() {
      if (std::system(("losetup -d " + device).c_str()) != 0)
        ADD_FAILURE() << "cannot detach " << device;
    }
  } detach{device};

  SplitAsFile(dir / "want", "disk.img", Bytes(dir / "disk.img"), "1M");
  std::filesystem::remove_all(dir / "want" / "source");
  std::filesystem::create_directories(dir / "got");
  const CliRun r = RunCli({"split", device, "disk.img", "-d", Text(dir / "got")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(SameFiles(dir / "want", dir / "got"));
  for (const auto& name : NamesIn(dir / "got"))
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "got" / name)) << name;
}

TEST(StreamTest, WhatCannotBeSplitIsRefusedWithItsName) {
  TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  const CliRun folder = RunCli({"split", Text(dir / "folder")});
  EXPECT_EQ(folder.exit_code, 1);
  EXPECT_NE(folder.err.find("folder': Is a directory"), std::string::npos) << folder.err;
  ASSERT_EQ(Shell(dir.path(),
                  "python3 -c \"import socket; socket.socket(socket.AF_UNIX)"
                  ".bind(\\\"sock\\\")\" 2>/dev/null || exit 77"),
            0)
      << "no python3 to make a socket";
  const CliRun socket = RunCli({"split", Text(dir / "sock")});
  EXPECT_EQ(socket.exit_code, 1);
  EXPECT_NE(socket.err.find("sock'"), std::string::npos) << socket.err;
  EXPECT_NE(socket.err.find("nothing to split"), std::string::npos) << socket.err;
}

// A disk that fills mid-stream (here: the file-size limit, which fails a
// write the same way) removes every file of the run and says how much of
// the input is gone.
TEST(StreamTest, AWriteThatFailsMidStreamRemovesTheRunAndCountsWhatWasRead) {
  TempDir dir;
  WritePatternFile(dir / "input", 9 * kMiB);
  std::filesystem::create_directories(dir / "got");
  const int status =
      Shell(dir.path(), "ulimit -f 3072 && exec \"$K\" split - x -b 4M -d got < input");
  EXPECT_EQ(status, 1);
  const std::string err = Bytes(dir / "err");
  EXPECT_NE(err.find("bytes of the input were consumed"), std::string::npos) << err;
  EXPECT_NE(err.find("x.PART_1"), std::string::npos) << err;
  EXPECT_TRUE(NamesIn(dir / "got").empty());
}

#endif

}  // namespace
}  // namespace karve
