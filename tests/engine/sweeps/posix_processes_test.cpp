// Split and revert as processes that can die or meet one another: a run
// killed at any point leaves nothing that passes for a finished file, and
// the next run clears what it left; a second run of the same set, started
// while the first is under way, waits for it or, told not to, is turned
// away at once.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <thread>
#include <functional>
#include <string>

#include "engine/index/index_file.h"
#include "engine/io/finish_commit.h"
#include "engine/index/set_commit.h"
#include "engine/io/set_lock.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

namespace fs = std::filesystem;

// Where a child is killed: before the n-th call of a kind reaches the
// system, or after its n-th window.
struct KillPoint {
  bool window;
  Call call;
  int n;
};

std::string Describe(const KillPoint& p) {
  return p.window ? "after window " + std::to_string(p.n)
                  : std::string("before ") + CallName(p.call) + " #" + std::to_string(p.n);
}

// Calls `f` after each window; kills this process after the n-th.
class KillAfterWindow : public ProgressObserver {
 public:
  explicit KillAfterWindow(int n) : n_(n) {}
  bool OnProgress(std::uint64_t, std::uint64_t) override {
    if (++seen_ == n_) ::kill(::getpid(), SIGKILL);
    return true;
  }
  int seen() const { return seen_; }

 private:
  int n_;
  int seen_ = 0;
};

// Runs `body` in a child process. True when the child was killed; false
// when it ended by itself (its exit code in *code).
bool KilledInChild(const std::function<int()>& body, int* code = nullptr) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (code != nullptr) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The calls a kill before which may leave a name half made.
bool NamesAFile(Call call) {
  return call == Call::kCreateTemporary || call == Call::kRename || call == Call::kDeleteFile;
}

// Points a clean run reaches: before every call that names a file (each
// temporary name taken, each rename, each removal), and before the first,
// a middle and the last call of every other kind and window.
template <class Run>
std::vector<KillPoint> PointsOf(bool views, bool windows_only, Run run) {
  FaultyFileServices counted;
  counted.TakePath(views ? CopyPath::kViews : CopyPath::kKernel);
  KillAfterWindow windows(0);
  run(counted, &windows);
  std::vector<KillPoint> points;
  const auto add = [&](bool window, Call call, int count, bool every) {
    for (int n = 1; n <= count; ++n)
      if (every || n == 1 || n == (count + 1) / 2 || n == count)
        points.push_back({window, call, n});
  };
  for (int c = 0; c < (windows_only ? 0 : static_cast<int>(Call::kCount)); ++c) {
    const Call call = static_cast<Call>(c);
    add(false, call, counted.calls(call), NamesAFile(call));
  }
  add(true, Call::kCount, windows.seen(), windows_only);
  return points;
}

// Runs `run` in a child killed at `point`.
template <class Run>
bool KilledAt(const KillPoint& point, bool views, Run run) {
  return KilledInChild([&] {
    FaultyFileServices fs;
    fs.TakePath(views ? CopyPath::kViews : CopyPath::kKernel);
    if (!point.window) {
      fs.before_call = [&](Call c, int n) {
        if (c == point.call && n == point.n) ::kill(::getpid(), SIGKILL);
      };
    }
    KillAfterWindow observer(point.window ? point.n : 0);
    return run(fs, &observer) == 1 ? 0 : 1;
  });
}

struct Shape {
  std::uint64_t size, block;
  bool views;
  bool windows_only;  // the large file: killed between windows of a part
};
// Single windows on each path, and windowed parts (10 + 2, 10 + 1 MiB).
const Shape kShapes[] = {{3 * kMiB + 5, kMiB, false, false},
                         {3 * kMiB + 5, kMiB, true, false},
                         {23 * kMiB, 12 * kMiB, false, true}};

// Whether `name` is one a split of `base` may leave: the source, the index,
// a part, or a temporary file of one of them.
bool SplitMayLeave(const std::string& name, const std::string& base) {
  std::string rest = name;
  if (rest.ends_with(kTemporarySuffix)) rest.resize(rest.size() - std::strlen(kTemporarySuffix));
  // The set's lock file may stay; the kill let go of the lock itself.
  if (rest == base || rest == base + ".INDEX" || rest == base + ".INDEX" + kCommitSuffix ||
      rest == base + kLockSuffix)
    return true;
  const std::string part = base + ".PART_";
  return rest.starts_with(part) && rest.size() > part.size() &&
         rest.find_first_not_of("0123456789", part.size()) == std::string::npos;
}

// The points of a sweep, split so that ctest runs the parts side by side:
// before the calls that name a file, before the other calls and after
// windows, or (the large file) after windows alone.
enum class Points { kNamingCalls, kOtherCalls, kWindows };
struct KillCase {
  Shape shape;
  Points points;
};
const KillCase kKillCases[] = {{kShapes[0], Points::kNamingCalls},
                               {kShapes[0], Points::kOtherCalls},
                               {kShapes[1], Points::kNamingCalls},
                               {kShapes[1], Points::kOtherCalls},
                               {kShapes[2], Points::kWindows}};

// The points of a clean run's that are the case's; none would test nothing.
std::vector<KillPoint> PointsOfCase(std::vector<KillPoint> points, Points which) {
  std::erase_if(points, [which](const KillPoint& p) {
    switch (which) {
      case Points::kNamingCalls:
        return p.window || !NamesAFile(p.call);
      case Points::kOtherCalls:
        return !p.window && NamesAFile(p.call);
      case Points::kWindows:
        break;
    }
    return !p.window;
  });
  return points;
}

class KillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillTest, ASplitKilledAnywhereLeavesTheOldSetOrTheNewOneForTheNextCommand) {
  const Shape& s = GetParam().shape;
  // Before it, a finished split of the same file in other blocks: its
  // index and parts are what a killed run may find and must not pair with.
  const auto prepare = [&](const TempDir& dir) {
    WritePatternFile(dir / "src", s.size);
    RecordingOwner owner;
    ASSERT_EQ(SplitFile(owner, PlanFor(dir / "src", 2 * s.block)), 1);
  };
  const auto split = [&](const TempDir& dir) {
    return [&dir, &s](FaultyFileServices& fs, ProgressObserver* observer) {
      RecordingOwner owner;
      return SplitFile(owner, PlanFor(dir / "src", s.block), observer, fs);
    };
  };
  std::vector<KillPoint> points;
  {
    TempDir dir;
    prepare(dir);
    points = PointsOfCase(PointsOf(s.views, s.windows_only, split(dir)), GetParam().points);
  }
  // Each point's child must die there (KilledAt is asserted below); none
  // at all would test nothing.
  ASSERT_FALSE(points.empty());
  for (const KillPoint& point : points) {
    SCOPED_TRACE(::testing::Message()
                 << s.size << (s.views ? " views " : " kernel ") << Describe(point));
    TempDir dir;
    const auto file = dir / "src";
    prepare(dir);
    ASSERT_TRUE(KilledAt(point, s.views, split(dir)));

    EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, s.size)));
    for (const auto& name : NamesIn(dir.path())) EXPECT_TRUE(SplitMayLeave(name, "src")) << name;
    // Whatever instant the kill hit, the next command that reads the index
    // finds a whole set, the old one or the new, never none, and changes no
    // file: a commit the kill cut short is read as the new set it made.
    {
      // The set's files, less the lock file a killed run left, which a
      // revert takes and lets go of as any run does.
      const auto set_files = [&dir] {
        auto names = NamesIn(dir.path());
        std::erase(names, std::string("src") + kLockSuffix);
        return names;
      };
      const auto left = set_files();
      SplitInfo info;
      IndexChecksums sums;
      ASSERT_TRUE(
          ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
              .ok());
      RecordingOwner owner;
      EXPECT_EQ(
          RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), dir / "back"), 1);
      EXPECT_TRUE(SameBytes(ReadFile(dir / "back"), PatternBytes(0, s.size)));
      fs::remove(dir / "back");
      EXPECT_EQ(set_files(), left) << "a read or a revert renamed or removed a file";
    }

    // The next split clears what the killed one left, even in larger
    // blocks: fewer parts, so no name of its own covers the leftovers.
    RecordingOwner again;
    ASSERT_EQ(SplitFile(again, PlanFor(file, 2 * s.block)), 1);
    EXPECT_EQ(again.messages, Messages{"Karve OK."});
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    EXPECT_EQ(info.ullBlockSize, 2 * s.block);
    fs::remove(file);
    RecordingOwner back;
    ASSERT_EQ(RevertFile(back, info, sums), 1);
    EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, s.size)));
  }
}

TEST_P(KillTest, RevertKilledMidRunLeavesTheOldFileOrTheWholeNewOne) {
  const std::vector<char> old = {'o', 'l', 'd'};
  const Shape& s = GetParam().shape;
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, s.size);
  RecordingOwner split_owner;
  ASSERT_EQ(SplitFile(split_owner, PlanFor(file, s.block)), 1);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  const auto index = ReadFile(IndexPathFor(file));
  const auto revert = [&](FaultyFileServices& fs, ProgressObserver* observer) {
    RecordingOwner owner;
    return RevertFile(owner, info, sums, observer, fs);
  };
  WriteFile(file, old);
  const auto names = NamesIn(dir.path());
  const std::vector<KillPoint> points =
      PointsOfCase(PointsOf(s.views, s.windows_only, revert), GetParam().points);
  ASSERT_FALSE(points.empty());

  for (const KillPoint& point : points) {
    SCOPED_TRACE(::testing::Message()
                 << s.size << (s.views ? " views " : " kernel ") << Describe(point));
    WriteFile(file, old);
    ASSERT_TRUE(KilledAt(point, s.views, revert));
    const auto now = ReadFile(file);
    EXPECT_TRUE(now == old || now == PatternBytes(0, s.size)) << "neither the old nor the new";
    auto left = NamesIn(dir.path());
    std::erase(left, "f.karve-partial");
    std::erase(left, "f.karve-lock");  // unlocked by the kill
    EXPECT_EQ(left, names);
    EXPECT_EQ(ReadFile(IndexPathFor(file)), index);

    // The next revert takes the name its killed one left.
    WriteFile(file, old);
    RecordingOwner again;
    ASSERT_EQ(RevertFile(again, info, sums), 1);
    EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, s.size)));
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryShape, KillTest, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) {
                           const Shape& s = info.param.shape;
                           const Points p = info.param.points;
                           return std::string(s.views ? "Views_" : "Kernel_") +
                                  std::to_string(s.block / kMiB) + "MiB_" +
                                  (p == Points::kNamingCalls  ? "NamingCalls"
                                   : p == Points::kOtherCalls ? "OtherCalls"
                                                              : "Windows");
                         });

// A run in a child process that stops at its first window until told to
// go on, so that another run can start meanwhile.
class PausedRun {
 public:
  explicit PausedRun(std::function<int(ProgressObserver*)> run) {
    if (::pipe(paused_) != 0 || ::pipe(go_) != 0) return;
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(paused_[0]);
      ::close(go_[1]);
      Pause observer(paused_[1], go_[0]);
      ::_exit(run(&observer) == 1 ? 0 : 1);
    }
    ::close(paused_[1]);
    ::close(go_[0]);
    paused_[1] = go_[0] = -1;
  }
  ~PausedRun() { Finish(); }
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;

  // True once the child waits at its first window.
  bool WaitUntilPaused() {
    char c = 0;
    return pid_ > 0 && ::read(paused_[0], &c, 1) == 1;
  }
  // Lets the child go on and waits for its end: 0 when its run succeeded.
  int Finish() {
    if (pid_ <= 0) return -1;
    ::close(go_[1]);
    ::close(paused_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  class Pause : public ProgressObserver {
   public:
    Pause(int paused, int go) : paused_(paused), go_(go) {}
    bool OnProgress(std::uint64_t, std::uint64_t) override {
      if (!told_) {
        told_ = true;
        char c = 'p';
        if (::write(paused_, &c, 1) != 1) return false;
        // Returns once the parent closes its end.
        if (::read(go_, &c, 1) < 0) return false;
      }
      return true;
    }

   private:
    int paused_, go_;
    bool told_ = false;
  };

  pid_t pid_ = -1;
  int paused_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

// Told not to wait for the set, a second run is turned away at once.
TEST(ConcurrentRunTest, SecondSplitOfTheSameFileIsBusyAtOnce) {
  TempDir dir;
  const auto file = dir / "src";
  WritePatternFile(file, 5 * kMiB + 3);
  PausedRun first([&](ProgressObserver* observer) {
    RecordingOwner owner;
    return SplitFile(owner, PlanFor(file, kMiB), observer);
  });
  ASSERT_TRUE(first.WaitUntilPaused());
  const auto names = NamesIn(dir.path());

  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(file, 2 * kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{.wait_for_set = false, .around_cache_from = 0}),
            0);
  EXPECT_EQ(owner.messages, Messages{"Error Code:" + std::to_string(platform::ErrorBusy())});
  // Nothing of the first run's was touched: its temporary files stand.
  EXPECT_EQ(NamesIn(dir.path()), names);
  EXPECT_TRUE(fs::exists(TemporaryPathFor(IndexPathFor(file))));

  EXPECT_EQ(first.Finish(), 0);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  EXPECT_EQ(info.ullBlockSize, kMiB);
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  fs::remove(file);
  RecordingOwner back;
  ASSERT_EQ(RevertFile(back, info, sums), 1);
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 5 * kMiB + 3)));
}

TEST(ConcurrentRunTest, SecondRevertToTheSameOutputIsBusyAtOnce) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 5 * kMiB + 3);
  RecordingOwner split_owner;
  ASSERT_EQ(SplitFile(split_owner, PlanFor(file, kMiB)), 1);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  WriteFile(file, {'o', 'l', 'd'});
  PausedRun first([&](ProgressObserver* observer) {
    RecordingOwner owner;
    return RevertFile(owner, info, sums, observer);
  });
  ASSERT_TRUE(first.WaitUntilPaused());

  RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), {},
                       RevertOptions{.wait_for_set = false, .around_cache_from = 0}),
            0);
  EXPECT_EQ(owner.messages, Messages{"Error Code:" + std::to_string(platform::ErrorBusy())});
  EXPECT_EQ(ReadFile(file), (std::vector<char>{'o', 'l', 'd'}));
  EXPECT_TRUE(fs::exists(TemporaryPathFor(file)));

  EXPECT_EQ(first.Finish(), 0);
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 5 * kMiB + 3)));
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

// The engine's hold on a set: a second taker on another thread is refused
// or waits, told once; its observer can stop the wait; a run nested in one
// that holds the set on the same thread takes it without waiting.
TEST(ConcurrentRunTest, ASetLockWaitsSaysSoOnceAndCanBeStopped) {
  TempDir dir;
  const auto base = dir / "f";
  platform::FileServices& sys = platform::SystemFileServices();
  auto holder = std::make_unique<SetLock>(sys, base);
  ASSERT_TRUE(holder->Take(nullptr, true).ok());
  ASSERT_TRUE(holder->held());
  {
    SetLock nested(sys, base);
    EXPECT_TRUE(nested.Take(nullptr, true).ok());
    EXPECT_FALSE(nested.waited());
  }

  class Watch : public ProgressObserver {
   public:
    explicit Watch(int stop_after) : stop_after_(stop_after) {}
    bool OnProgress(std::uint64_t, std::uint64_t) override { return true; }
    bool OnWaiting(const std::filesystem::path& set, bool first) override {
      seen = set;
      firsts += first ? 1 : 0;
      ++calls;
      return calls != stop_after_;
    }
    std::filesystem::path seen;
    std::atomic<int> firsts = 0, calls = 0;

   private:
    int stop_after_;
  };
  std::thread([&] {
    SetLock refused(sys, base);
    Watch none(0);
    const Status s = refused.Take(&none, false);
    EXPECT_EQ(s.code(), platform::ErrorBusy());
    EXPECT_EQ(s.path(), base);
    EXPECT_EQ(none.calls, 0);

    SetLock stopped(sys, base);
    Watch stop(3);
    EXPECT_EQ(stopped.Take(&stop, true).code(), platform::ErrorCancelled());
    EXPECT_FALSE(stopped.held());
  }).join();

  Watch watch(0);
  std::thread waiter([&] {
    SetLock second(sys, base);
    EXPECT_TRUE(second.Take(&watch, true).ok());
    EXPECT_TRUE(second.held());
    EXPECT_TRUE(second.waited());
  });
  while (watch.calls < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  holder.reset();
  waiter.join();
  EXPECT_EQ(watch.firsts, 1);
  EXPECT_EQ(watch.seen, base);
  // Let go cleanly, the lock file goes with the lock.
  EXPECT_FALSE(fs::exists(LockPathFor(base)));
}

// A file-size limit below a part's size: the write fails with EFBIG (no
// SIGXFSZ ends the process), the run says so and leaves nothing behind.
TEST(ResourceLimitTest, AFileSizeLimitIsAFailureNotADeath) {
  for (const bool views : {false, true}) {
    SCOPED_TRACE(views ? "views" : "kernel");
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, 12 * kMiB);
    int code = -1;
    const bool killed = KilledInChild(
        [&] {
          const rlimit limit{3 * kMiB, 3 * kMiB};
          if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
          FaultyFileServices fs;
          fs.TakePath(views ? CopyPath::kViews : CopyPath::kKernel);
          RecordingOwner owner;
          if (SplitFile(owner, PlanFor(file, 6 * kMiB), nullptr, fs) != 0) return 11;
          if (owner.failures.size() != 1 || owner.failures[0].code() != EFBIG) return 12;
          return 0;
        },
        &code);
    EXPECT_FALSE(killed);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"f"});
  }
}

}  // namespace
}  // namespace karve
