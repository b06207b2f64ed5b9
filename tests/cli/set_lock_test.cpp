// Two karve-cli processes on one set: the second waits for the first, says
// so once, and both end right; with --no-wait the second is refused at once.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/set_names.h"
#include "platform/file_services.h"
#include "tests/support/temp_dir.h"
#include "text/file_names.h"

namespace karve {
namespace {

namespace fs = std::filesystem;
using karve::testing::kMiB;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A karve-cli process; its standard error goes to a file read while it runs.
class Cli {
 public:
  // With `stdin_pipe`, standard input is a pipe that Feed fills and closes.
  Cli(const std::vector<std::string>& args, const fs::path& err, bool stdin_pipe, bool stopped)
      : err_(err) {
    int in[2] = {-1, -1};
    if (stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> text = args;
    text.insert(text.begin(), KARVE_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (stopped) ::raise(SIGSTOP);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int i = stdin_pipe ? in[0] : ::open("/dev/null", O_RDONLY);
      const int o = ::open("/dev/null", O_WRONLY);
      if (e < 0 || i < 0 || o < 0) ::_exit(127);
      ::dup2(i, STDIN_FILENO);
      ::dup2(o, STDOUT_FILENO);
      ::dup2(e, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (stdin_pipe) {
      ::close(in[0]);
      in_ = in[1];
    }
    if (stopped) WaitStopped();
  }
  ~Cli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      Wait();
    }
    if (in_ >= 0) ::close(in_);
  }
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;

  // Lets it run a moment at a time until it holds `lock`, then leaves it
  // stopped. False when it ended first.
  bool StopHolding(const fs::path& lock) {
    for (int step = 0; step < 20000; ++step) {
      if (Held(lock)) return true;
      ::kill(pid_, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ::kill(pid_, SIGSTOP);
      if (!WaitStopped()) return false;
    }
    return false;
  }
  void Continue() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  void Feed(const std::vector<char>& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(in_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(in_);
    in_ = -1;
  }
  // True once its standard error holds `line`; false when it ended or 30 s
  // passed without.
  bool Says(const std::string& line) {
    for (int i = 0; i < 3000; ++i) {
      if (TextOf(err_).find(line) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return TextOf(err_).find(line) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Its exit status; -1 when a signal ended it.
  int Wait() {
    if (pid_ <= 0) return exit_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_;
  }
  std::string err() const { return TextOf(err_); }

 private:
  static bool Held(const fs::path& lock) {
    platform::FileServices& sys = platform::SystemFileServices();
    const platform::FileHandle h = sys.LockSet(lock, false);
    if (h.valid()) sys.UnlockSet(h, lock);
    return !h.valid() && sys.LastError() == platform::ErrorBusy();
  }
  bool WaitStopped() {
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(status)) return true;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
  }

  fs::path err_;
  pid_t pid_ = -1;
  int in_ = -1;
  int exit_ = -1;
};

struct Pair {
  const char* name;
  bool recovery;  // the set has recovery files and part 2 is lost
  std::vector<std::string> first, second;
  bool no_wait;  // the second is refused at once
  int second_exit;
  std::uint64_t block;  // the set's block size at the end
};

TEST(SetLockCliTest, ASecondRunOnTheSameSetWaitsForTheFirstOrIsRefused) {
  constexpr std::uint64_t kSize = 24 * kMiB + 7;
  const std::vector<Pair> pairs = {
      {"repair, then re-split",
       true,
       {"repair", "F.INDEX"},
       {"split", "F", "-b", "2M", "--recovery", "1"},
       false,
       0,
       2 * kMiB},
      // Waits past the split, then finds the new set whole.
      {"re-split, then repair",
       true,
       {"split", "F", "-b", "2M", "--recovery", "1"},
       {"repair", "F.INDEX"},
       false,
       0,
       2 * kMiB},
      {"re-split, then re-split",
       false,
       {"split", "F", "-b", "3M"},
       {"split", "F", "-b", "2M"},
       false,
       0,
       2 * kMiB},
      {"revert, then re-split",
       false,
       {"revert", "F.INDEX"},
       {"split", "F", "-b", "2M"},
       false,
       0,
       2 * kMiB},
      {"repair, then repair", true, {"repair", "F.INDEX"}, {"repair", "F.INDEX"}, false, 0, kMiB},
      {"stream split, then file split",
       false,
       {"split", "-", "F", "-b", "3M"},
       {"split", "F", "-b", "2M"},
       false,
       0,
       2 * kMiB},
      {"re-split, then split --no-wait",
       false,
       {"split", "F", "-b", "3M"},
       {"split", "F", "--no-wait"},
       true,
       1,
       3 * kMiB},
      {"revert, then revert --no-wait",
       false,
       {"revert", "F.INDEX"},
       {"revert", "F.INDEX", "-o", "G", "--no-wait"},
       true,
       1,
       kMiB},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    std::optional<TempDir> dir_holder;
    std::unique_ptr<Cli> first_holder;
    fs::path file;
    const bool stream = p.first[1] == "-";  // its input comes once the second waits
    // F, F.INDEX and G stand for files in the folder.
    const auto in_dir = [&](std::vector<std::string> args) {
      for (std::string& a : args) {
        if (a == "F" || a == "F.INDEX" || a == "G") a = (dir_holder->path() / a).string();
      }
      args.insert(args.begin() + 1, "--no-sync");
      return args;
    };
    // On a loaded machine the first run may end inside one of the moments it
    // is let run, before it is seen holding the lock; it is then tried afresh.
    for (int attempt = 0; attempt < 10 && !first_holder; ++attempt) {
      dir_holder.reset();
      dir_holder.emplace();
      file = dir_holder->path() / "F";
      WritePatternFile(file, kSize);
      std::vector<std::string> split{"split", "F", "-b", "1M"};
      if (p.recovery) split.insert(split.end(), {"--recovery", "2"});
      {
        Cli setup(in_dir(split), dir_holder->path() / "setup.err", false, false);
        ASSERT_EQ(setup.Wait(), 0) << setup.err();
      }
      if (p.recovery) fs::remove(PartPathFor(file, 2));
      auto first =
          std::make_unique<Cli>(in_dir(p.first), dir_holder->path() / "first.err", stream, true);
      if (first->StopHolding(LockPathFor(file))) {
        first_holder = std::move(first);
      } else {
        first->Continue();
        ASSERT_EQ(first->Wait(), 0) << first->err();
      }
    }
    ASSERT_TRUE(first_holder) << "the first run was never seen holding the lock";
    TempDir& dir = *dir_holder;
    Cli& first = *first_holder;
    Cli second(in_dir(p.second), dir / "second.err", false, false);
    const std::string waiting =
        "karve-cli: waiting for another Karve working on " + text::QuotePath(file) + "\n";
    if (p.no_wait) {
      EXPECT_EQ(second.Wait(), p.second_exit);
      EXPECT_NE(second.err().find("Error Code:" + std::to_string(platform::ErrorBusy())),
                std::string::npos)
          << second.err();
      EXPECT_NE(second.err().find(text::QuotePath(file)), std::string::npos) << second.err();
      EXPECT_EQ(second.err().find(waiting), std::string::npos);
    } else {
      EXPECT_TRUE(second.Says(waiting)) << second.err();
    }
    first.Continue();
    if (stream) first.Feed(PatternBytes(0, kSize));
    EXPECT_EQ(first.Wait(), 0) << first.err();
    EXPECT_EQ(second.Wait(), p.second_exit) << second.err();
    if (!p.no_wait) {
      // Said once, and the wait was all that stood in its way.
      const std::string err = second.err();
      EXPECT_EQ(err.find(waiting), err.rfind(waiting));
    }

    // The set both runs left is whole, of the last one's blocks.
    SplitInfo info;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
    EXPECT_EQ(info.ullBlockSize, p.block);
    Cli verify({"verify", (dir / "F.INDEX").string()}, dir / "verify.err", false, false);
    EXPECT_EQ(verify.Wait(), 0) << verify.err();
    EXPECT_TRUE(ReadFile(file) == PatternBytes(0, kSize));
    for (const auto& entry : fs::directory_iterator(dir.path()))
      EXPECT_FALSE(entry.path().string().ends_with(kTemporarySuffix)) << entry.path();
  }
}

}  // namespace
}  // namespace karve
#endif  // _WIN32
