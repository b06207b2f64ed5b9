// Every command, with every call it makes into the file services made to
// throw in turn (std::bad_alloc, then std::system_error), and every thread
// it starts refused: the way a system short of memory or threads ends a run
// anywhere. Each must end in a failure, not a crash, with no file left
// under a temporary name, every handle released, and what stood before
// still standing (under the sanitizers' build, nothing leaked either).
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/io/finish_commit.h"
#include "engine/index/set_commit.h"
#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/read/stream_revert.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "engine/write/split_file.h"
#include "engine/write/stream_split.h"
#include "tests/support/engine_test.h"

// Thread starts, counted while a test arms them; the armed one is refused
// as a system out of threads refuses it. Stands in for the C library's, which
// it calls for every other start.
namespace {
std::atomic<int> g_thread_starts{0};
std::atomic<int> g_refuse_start{0};  // 0: none
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (g_refuse_start.load() != 0 && ++g_thread_starts == g_refuse_start.load()) return EAGAIN;
  return real(thread, attr, start, arg);
}

namespace karve {
namespace {

namespace fs = std::filesystem;
using Throw = FaultyFileServices::Throw;

// A folder's files and their bytes; a missing file has no entry.
using Snapshot = std::map<std::string, std::vector<char>>;

Snapshot Take(const fs::path& folder) {
  Snapshot s;
  for (const auto& name : NamesIn(folder)) s[name] = ReadFile(folder / name);
  return s;
}

void Restore(const fs::path& folder, const Snapshot& s) {
  for (const auto& name : NamesIn(folder))
    if (!s.contains(name)) fs::remove(folder / name);
  for (const auto& [name, bytes] : s) WriteFile(folder / name, bytes);
}

// After a run that failed: each file as it was or as a clean run leaves it.
// After a run that failed: the folder as before, or as a clean run leaves
// it. A split replaces its set whole: past the old index's removal (where
// the old set is given up) a failed commit leaves no index at all. Other
// commands replace file by file: each as before or as after.
::testing::AssertionResult Unharmed(const Snapshot& now, const Snapshot& before,
                                    const Snapshot& after, const std::string& index,
                                    bool replaces_set, bool old_index_removed) {
  if (now == before || now == after) return ::testing::AssertionSuccess();
  if (replaces_set) {
    if (old_index_removed && !now.contains(index)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the old set changed, or an index stands beside "
                                            "a set neither old nor new";
  }
  std::map<std::string, int> names;
  for (const Snapshot* s : {&now, &before, &after})
    for (const auto& entry : *s) names[entry.first] = 0;
  for (const auto& entry : names) {
    const auto& name = entry.first;
    const auto of = [&](const Snapshot& s) {
      const auto found = s.find(name);
      return found == s.end() ? std::vector<char>{'-', '-'} : found->second;
    };
    if (of(now) != of(before) && of(now) != of(after))
      return ::testing::AssertionFailure() << name << " is neither as before nor as after";
  }
  return ::testing::AssertionSuccess();
}

// After a commit finished by the next command: the new set whole, and
// beside it only old files the new index does not count (which file was
// split is not known then, so old parts past the new count stay).
::testing::AssertionResult Finished(const Snapshot& now, const Snapshot& before,
                                    const Snapshot& after) {
  for (const auto& [name, bytes] : after) {
    const auto found = now.find(name);
    if (found == now.end() || found->second != bytes)
      return ::testing::AssertionFailure() << name << " is not as the new set has it";
  }
  for (const auto& [name, bytes] : now) {
    if (after.contains(name)) continue;
    const auto found = before.find(name);
    if (found == before.end() || found->second != bytes)
      return ::testing::AssertionFailure() << name << " is neither new nor an old file left";
  }
  return ::testing::AssertionSuccess();
}

// 3 MiB and a few bytes in 1 MiB blocks: four parts, the last short.
constexpr std::uint64_t kSize = 3 * kMiB + 5;

// One folder and what a command runs on in it.
struct Fixture {
  TempDir dir;
  TempDir out_dir;
  fs::path source = dir / "src";       // split, and rebuilt by a revert
  fs::path base = dir / "set";         // the set the commands write or read
  fs::path output = dir / "out";       // a revert's output
  fs::path sink = out_dir / "stdout";  // standard output of a stream revert
  SplitInfo plan;                      // of the set at `base`, as its index has it
  IndexChecksums plan_sums;            // its checksums
  PartCheck parts;                     // a repair's findings
  RecoveryCheck recovery;
};

// A command: how its folder stands before it runs, and the run, which
// gives 0 or the code it failed with.
struct Command {
  const char* name;
  bool needs_recovery;
  bool replaces_set;  // a split
  std::function<void(Fixture&)> setup;
  std::function<int(Fixture&, FaultyFileServices&)> run;
};

int ResultOf(int result, const RecordingOwner& owner) {
  if (result == 1) return 0;
  return owner.failures.empty() ? -1 : owner.failures.front().code();
}

// A set of `file` at `base` in `block` bytes, with `recovery` recovery files.
void MakeSet(const fs::path& file, const fs::path& base, std::uint64_t block,
             unsigned recovery = 0) {
  RecordingOwner owner;
  SplitOptions options{false};
  options.recovery = recovery;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, block), nullptr, platform::SystemFileServices(), base,
                      options),
            1);
}

SplitInfo IndexOf(const fs::path& base, IndexChecksums* sums) {
  SplitInfo plan;
  EXPECT_TRUE(
      ReadIndexFile(IndexPathFor(base), &plan, sums, karve::platform::SystemFileServices()).ok());
  return plan;
}

int SplitInto(Fixture& f, FaultyFileServices& fs, const SplitOptions& options) {
  RecordingOwner owner;
  return ResultOf(SplitFile(owner, PlanFor(f.source, kMiB), nullptr, fs, f.base, options), owner);
}

// Standard output goes to `path` while `run` runs.
const Command kCommands[] = {
    {"split over an old set of another file", false, true,
     [](Fixture& f) {
       const auto other = f.dir / "other";
       WritePatternFile(other, 6 * kMiB);  // six parts: two more than the new set
       MakeSet(other, f.base, kMiB);
       fs::remove(other);
       WritePatternFile(f.source, kSize);
     },
     [](Fixture& f, FaultyFileServices& fs) { return SplitInto(f, fs, SplitOptions{false}); }},
    {"re-split over its own set", false, true,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, 2 * kMiB);
     },
     [](Fixture& f, FaultyFileServices& fs) { return SplitInto(f, fs, SplitOptions{false}); }},
    {"split with recovery files", true, true,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, kMiB, 1);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       SplitOptions options{false};
       options.recovery = 2;
       return SplitInto(f, fs, options);
     }},
    {"stream split over an old set", false, true,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, 2 * kMiB);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       RecordingOwner owner;
       SplitInfo written;
       const StreamSource source{false, f.source};
       return ResultOf(SplitStream(owner, source, kMiB, f.base, &written, nullptr, fs,
                                   StreamSplitOptions{false}),
                       owner);
     }},
    {"revert over an existing output", false, false,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, kMiB);
       fs::remove(f.source);
       WriteFile(f.output, {'k', 'e', 'e', 'p'});
       f.plan = IndexOf(f.base, &f.plan_sums);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       RecordingOwner owner;
       return ResultOf(RevertFile(owner, f.plan, f.plan_sums, nullptr, fs, f.output), owner);
     }},
    {"revert rebuilding a lost part", true, false,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, kMiB, 1);
       fs::remove(f.source);
       fs::remove(PartPathFor(f.base, 2));
       WriteFile(f.output, {'k', 'e', 'e', 'p'});
       f.plan = IndexOf(f.base, &f.plan_sums);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       RecordingOwner owner;
       return ResultOf(
           RevertFile(owner, f.plan, f.plan_sums, nullptr, fs, f.output, RevertOptions{false}),
           owner);
     }},
    {"stream revert", false, false,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, kMiB);
       fs::remove(f.source);
       f.plan = IndexOf(f.base, &f.plan_sums);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       return WithStandardOutput(f.sink, [&] {
         RecordingOwner owner;
         return ResultOf(RevertToStream(owner, f.plan, f.plan_sums, nullptr, fs), owner);
       });
     }},
    {"repair", true, false,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       MakeSet(f.source, f.base, kMiB, 2);
       fs::remove(f.source);
       fs::remove(PartPathFor(f.base, 3));
       fs::remove(RecoveryPathFor(f.base, 1));
       f.plan = IndexOf(f.base, &f.plan_sums);
       ASSERT_TRUE(CheckParts(f.plan, f.plan_sums, true, &f.parts, nullptr,
                              karve::platform::SystemFileServices())
                       .ok());
       ASSERT_TRUE(CheckRecoveryFiles(f.plan, f.plan_sums, true, &f.recovery, nullptr,
                                      karve::platform::SystemFileServices())
                       .ok());
     },
     [](Fixture& f, FaultyFileServices& fs) {
       std::vector<fs::path> rebuilt;
       const Status s = RepairSet(f.plan, f.plan_sums, f.parts, f.recovery, nullptr, fs,
                                  RepairSetOptions{}, &rebuilt);
       return s.ok() ? 0 : s.code();
     }},
};

// Where a run is made to end: at its k-th call into the file services
// (throwing `what`), or at its k-th thread start.
struct Fault {
  bool thread_start;
  Throw what;
};

std::string Describe(const Command& c, const Fault& fault, int k) {
  const char* kind = fault.thread_start               ? "thread start"
                     : fault.what == Throw::kBadAlloc ? "bad_alloc at call"
                                                      : "system_error at call";
  return std::string(c.name) + ": " + kind + " #" + std::to_string(k);
}

TEST(ThrowSweepTest, EveryCommandEndsCleanlyWhereverItThrows) {
  const Fault faults[] = {{false, Throw::kBadAlloc}, {false, Throw::kSystemError}, {true, {}}};
  int all_threads = 0;
  for (const Command& command : kCommands) {
    if (command.needs_recovery && !RecoveryAvailable()) continue;
    const auto started = std::chrono::steady_clock::now();
    Fixture f;
    command.setup(f);
    const auto folder = f.dir.path();
    const Snapshot before = Take(folder);
    const std::string index = IndexPathFor(f.base).filename().string();

    // A clean run: its calls, its threads, and the folder it leaves.
    FaultyFileServices clean;
    g_thread_starts = 0;
    g_refuse_start = -1;  // counted, none refused
    ASSERT_EQ(command.run(f, clean), 0) << command.name;
    const int threads = g_thread_starts.exchange(0);
    all_threads += threads;
    g_refuse_start = 0;
    const Snapshot after = Take(folder);
    const int calls = clean.all_calls();
    ASSERT_GT(calls, 0);
    Restore(folder, before);

    for (const Fault& fault : faults) {
      const int count = fault.thread_start ? threads : calls;
      int injected = 0;
      for (int k = 1; k <= count; ++k) {
        SCOPED_TRACE(Describe(command, fault, k));
        FaultyFileServices fs;
        if (fault.thread_start) {
          g_thread_starts = 0;
          g_refuse_start = k;
        } else {
          fs.ThrowAt(k, fault.what);
        }
        const int code = command.run(f, fs);
        const bool fired = fault.thread_start ? g_thread_starts.load() >= k : fs.thrown();
        g_refuse_start = 0;
        injected += fired ? 1 : 0;
        EXPECT_TRUE(fs.AllReleased());
        // A split cut short past its commit point is finished by the next
        // command that writes the set; judge what that leaves.
        const bool past_commit = fs::exists(CommitRecordPathFor(folder / index));
        if (past_commit) {
          EXPECT_TRUE(FinishCommit(platform::SystemFileServices(), folder / index).ok());
        }
        EXPECT_TRUE(NoTemporaryFiles(folder));
        const Snapshot now = Take(folder);
        if (!fired) {
          // A run whose calls came in another order across its threads may
          // end before the k-th: then it must simply have done its work.
          EXPECT_EQ(code, 0);
        } else {
          const int want = fault.thread_start || fault.what == Throw::kSystemError
                               ? EAGAIN
                               : platform::ErrorNoMemory();
          EXPECT_EQ(code, want);
          bool index_removed = false;
          for (const auto& e : fs.events())
            index_removed |= e.call == Call::kDeleteFile && e.path.filename() == index;
          if (past_commit) {
            EXPECT_TRUE(Finished(now, before, after));
          } else {
            EXPECT_TRUE(Unharmed(now, before, after, index, command.replaces_set, index_removed));
          }
        }
        if (now != before) Restore(folder, before);
      }
      // Runs may end before the k-th call when their threads take another
      // order, but not every one of them: a sweep whose faults all missed
      // tested nothing.
      if (count > 0) {
        EXPECT_GT(injected, 0) << Describe(command, fault, count) << ": none up to it fired";
      }
    }
    std::printf("%s: %d calls, %d thread starts, %.1f s\n", command.name, calls, threads,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  EXPECT_GT(all_threads, 0) << "no thread start passed the stand-in: none was refused";
}

}  // namespace
}  // namespace karve
