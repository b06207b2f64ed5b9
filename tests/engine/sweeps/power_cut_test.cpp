// Every command, with the power cut at each of its calls into the file
// services in turn and once more right after it returned, under three file
// systems: one that keeps a name only once its folder is synced, one that
// keeps the newest name change before the sync and none before it, and one
// that keeps every name at once but a file's data only once it is synced.
// The folder is rewritten to what survived, the next command runs on it,
// and then the set, or the file a revert wrote, holds exactly the old bytes
// or exactly the new ones; after a command showed its OK, the new ones.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/join_without_index.h"
#include "engine/read/revert_file.h"
#include "engine/read/stream_revert.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "engine/write/split_file.h"
#include "engine/write/stream_split.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

namespace fs = std::filesystem;
using testing::FolderBytes;
using testing::PowerCut;
using testing::RewriteFolder;

FolderBytes Take(const fs::path& folder) {
  FolderBytes files;
  for (const auto& name : NamesIn(folder)) files[name] = ReadFile(folder / name);
  return files;
}

// Four parts, the last short.
constexpr std::uint64_t kSize = 3 * kMiB + 5;

struct Fixture {
  TempDir dir;      // the folder the power model watches
  TempDir out_dir;  // what the checks write, and a stream revert's reader
  fs::path source = dir / "src";
  fs::path base = dir / "set";
  fs::path output = dir / "out";
  fs::path sink = out_dir / "stdout";
  std::vector<char> old_bytes;  // what the set or the output held before; empty: nothing
  std::vector<char> new_bytes;  // what a clean run leaves
  SplitInfo plan;               // of the set a command reads
  IndexChecksums plan_sums;     // its checksums
  PartCheck parts;              // a repair's findings
  RecoveryCheck recovery;
  FolderBytes after;  // the folder as a clean run leaves it
};

using Judge = std::function<::testing::AssertionResult(Fixture&, bool ok)>;

struct Command {
  const char* name;
  bool needs_recovery;
  std::function<void(Fixture&)> setup;
  // 0, or the code the run failed with.
  std::function<int(Fixture&, FaultyFileServices&)> run;
  Judge judge;
};

int ResultOf(int result, const RecordingOwner& owner) {
  if (result == 1) return 0;
  return owner.failures.empty() ? -1 : owner.failures.front().code();
}

// A set at `base` of `size` bytes of another file than `source` will be
// (other bytes, another part count), which is then written.
void MakeOldSet(Fixture& f, std::uint64_t size, unsigned recovery = 0) {
  const auto other = f.out_dir / "other";
  WriteFile(other, PatternBytes(7, size));  // unlike the new file at every offset
  SplitOptions options{false};
  options.recovery = recovery;
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(other, kMiB), nullptr, platform::SystemFileServices(), f.base,
                      options),
            1);
  f.old_bytes = ReadFile(other);
  fs::remove(other);
  WritePatternFile(f.source, kSize);
  f.new_bytes = ReadFile(f.source);
}

// A set of the source in 1 MiB parts, the source gone.
void MakeSet(Fixture& f, unsigned recovery) {
  WritePatternFile(f.source, kSize);
  f.new_bytes = ReadFile(f.source);
  SplitOptions options{false};
  options.recovery = recovery;
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(f.source, kMiB), nullptr, platform::SystemFileServices(),
                      f.base, options),
            1);
  fs::remove(f.source);
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(f.base), &f.plan, &f.plan_sums,
                            karve::platform::SystemFileServices())
                  .ok());
}

// What a revert of the set gives, by the next command: it reads the index,
// which finishes a commit the cut stopped past its commit point. False when
// no index stands.
::testing::AssertionResult RevertOfSet(Fixture& f, std::vector<char>* bytes) {
  SplitInfo info;
  IndexChecksums sums;
  const Status s =
      ReadIndexFile(IndexPathFor(f.base), &info, &sums, karve::platform::SystemFileServices());
  if (!s.ok()) return ::testing::AssertionFailure() << "no index: " << s.what();
  const auto back = f.out_dir / "back";
  RecordingOwner owner;
  if (RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), back,
                 RevertOptions{false}) != 1)
    return ::testing::AssertionFailure()
           << "the set does not revert: "
           << (owner.failures.empty() ? "" : owner.failures[0].what());
  *bytes = ReadFile(back);
  fs::remove(back);
  if (sums.recovery.count != 0) {
    RecoveryCheck recovery;
    if (!CheckRecoveryFiles(info, sums, true, &recovery, nullptr,
                            karve::platform::SystemFileServices())
             .ok() ||
        !recovery.ok())
      return ::testing::AssertionFailure() << "the set's recovery files do not match its index";
    // Each with its sound copy of the index after its shards.
    if (!recovery.past_end.empty())
      return ::testing::AssertionFailure() << "a recovery file lacks its copy of the index";
  }
  return ::testing::AssertionSuccess();
}

// A split: the set reverts to the old file or the new one.
::testing::AssertionResult SetIsOldOrNew(Fixture& f, bool ok) {
  std::vector<char> bytes;
  const auto reverted = RevertOfSet(f, &bytes);
  if (!reverted) {
    if (!ok && f.old_bytes.empty() && !fs::exists(IndexPathFor(f.base)))
      return ::testing::AssertionSuccess();  // no set before, none now
    return reverted;
  }
  if (bytes == f.new_bytes) return ::testing::AssertionSuccess();
  if (!ok && !f.old_bytes.empty() && bytes == f.old_bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (ok ? "after its OK the set is not the new one" : "the set is neither old nor new");
}

// A revert over a file: the file at the output is the old one or the new
// one, and the set, untouched, still reverts.
::testing::AssertionResult OutputIsOldOrNew(Fixture& f, bool ok) {
  const auto now = ReadFile(f.output);
  if (now != f.new_bytes && (ok || now != f.old_bytes))
    return ::testing::AssertionFailure() << (ok ? "after its OK the output is not the new file"
                                                : "the output is neither the old file nor the new");
  std::vector<char> bytes;
  if (const auto r = RevertOfSet(f, &bytes); !r) return r;
  return SameBytes(bytes, f.new_bytes);
}

// A stream revert: the reader got the file's first bytes, all of them after
// the OK, and the set, only read, still reverts.
::testing::AssertionResult ReaderGotAPrefix(Fixture& f, bool ok) {
  const auto got = ReadFile(f.sink);
  if (got.size() > f.new_bytes.size() || !std::equal(got.begin(), got.end(), f.new_bytes.begin()))
    return ::testing::AssertionFailure() << "the reader got bytes that are not the file's";
  if (ok && got.size() != f.new_bytes.size())
    return ::testing::AssertionFailure() << "after its OK the reader lacks bytes";
  std::vector<char> bytes;
  if (const auto r = RevertOfSet(f, &bytes); !r) return r;
  return SameBytes(bytes, f.new_bytes);
}

// A repair: each file it rebuilds is missing or whole under its name, both
// whole after the OK; and a repair run again makes the set whole.
::testing::AssertionResult RebuiltOrMissing(Fixture& f, bool ok) {
  for (const fs::path& path : {PartPathFor(f.base, 3), RecoveryPathFor(f.base, 1)}) {
    const auto& want = f.after.at(path.filename().string());
    if (fs::exists(path) ? ReadFile(path) != want : ok)
      return ::testing::AssertionFailure() << path.filename() << " is not as the repair makes it";
  }
  PartCheck parts;
  RecoveryCheck recovery;
  if (!CheckParts(f.plan, f.plan_sums, true, &parts, nullptr, karve::platform::SystemFileServices())
           .ok() ||
      !CheckRecoveryFiles(f.plan, f.plan_sums, true, &recovery, nullptr,
                          karve::platform::SystemFileServices())
           .ok())
    return ::testing::AssertionFailure() << "the set cannot be checked";
  std::vector<fs::path> rebuilt;
  const Status s = RepairSet(f.plan, f.plan_sums, parts, recovery, nullptr,
                             platform::SystemFileServices(), RepairSetOptions{false}, &rebuilt);
  if (!s.ok()) return ::testing::AssertionFailure() << "the repair fails again: " << s.what();
  std::vector<char> bytes;
  if (const auto r = RevertOfSet(f, &bytes); !r) return r;
  return SameBytes(bytes, f.new_bytes);
}

// A join without the index: the file at the output is the old one or the
// new one, and the parts, only read, still join to the new one.
::testing::AssertionResult JoinedOutputIsOldOrNew(Fixture& f, bool ok) {
  const auto now = ReadFile(f.output);
  if (now != f.new_bytes && (ok || now != f.old_bytes))
    return ::testing::AssertionFailure() << (ok ? "after its OK the output is not the new file"
                                                : "the output is neither the old file nor the new");
  const auto back = f.out_dir / "back";
  SplitInfo plan;
  RecordingOwner owner;
  if (RevertWithoutIndex(owner, f.base, &plan, nullptr, platform::SystemFileServices(), back,
                         RevertOptions{false}) != 1)
    return ::testing::AssertionFailure() << "the parts no longer join";
  const auto bytes = ReadFile(back);
  fs::remove(back);
  return SameBytes(bytes, f.new_bytes);
}

// An index rebuilt from a copy: there whole, or not there and rebuilt by
// the next run; whole after the OK.
::testing::AssertionResult IndexBackOrStillLost(Fixture& f, bool ok) {
  const auto index = IndexPathFor(f.base);
  if (fs::exists(index) ? ReadFile(index) != f.after.at(index.filename().string()) : ok)
    return ::testing::AssertionFailure() << "the index is not as the copy holds it";
  fs::path from;
  if (!fs::exists(index) &&
      !RestoreIndex(platform::SystemFileServices(), index, RepairSetOptions{false}, &from).ok())
    return ::testing::AssertionFailure() << "the index cannot be rebuilt again";
  std::vector<char> bytes;
  if (const auto r = RevertOfSet(f, &bytes); !r) return r;
  return SameBytes(bytes, f.new_bytes);
}

int SplitInto(Fixture& f, FaultyFileServices& fs, unsigned recovery = 0) {
  RecordingOwner owner;
  SplitOptions options{.around_cache_from = 0};
  options.recovery = recovery;
  return ResultOf(SplitFile(owner, PlanFor(f.source, kMiB), nullptr, fs, f.base, options), owner);
}

const Command kCommands[] = {
    {"split", false,
     [](Fixture& f) {
       WritePatternFile(f.source, kSize);
       f.new_bytes = ReadFile(f.source);
     },
     [](Fixture& f, FaultyFileServices& fs) { return SplitInto(f, fs); }, SetIsOldOrNew},
    {"split over a set of more parts", false, [](Fixture& f) { MakeOldSet(f, 5 * kMiB); },
     [](Fixture& f, FaultyFileServices& fs) { return SplitInto(f, fs); }, SetIsOldOrNew},
    {"split over a set of fewer parts", false, [](Fixture& f) { MakeOldSet(f, 2 * kMiB); },
     [](Fixture& f, FaultyFileServices& fs) { return SplitInto(f, fs); }, SetIsOldOrNew},
    {"split with recovery files over a set with one", true,
     [](Fixture& f) { MakeOldSet(f, 2 * kMiB, 1); },
     [](Fixture& f, FaultyFileServices& fs) { return SplitInto(f, fs, 2); }, SetIsOldOrNew},
    {"stream split over a set", false, [](Fixture& f) { MakeOldSet(f, 5 * kMiB); },
     [](Fixture& f, FaultyFileServices& fs) {
       RecordingOwner owner;
       SplitInfo written;
       return ResultOf(
           SplitStream(owner, StreamSource{false, f.source}, kMiB, f.base, &written, nullptr, fs),
           owner);
     },
     SetIsOldOrNew},
    {"revert over an existing file", false,
     [](Fixture& f) {
       MakeSet(f, 0);
       f.old_bytes = {'k', 'e', 'e', 'p'};
       WriteFile(f.output, f.old_bytes);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       RecordingOwner owner;
       return ResultOf(RevertFile(owner, f.plan, f.plan_sums, nullptr, fs, f.output), owner);
     },
     OutputIsOldOrNew},
    {"revert to a stream", false, [](Fixture& f) { MakeSet(f, 0); },
     [](Fixture& f, FaultyFileServices& fs) {
       return WithStandardOutput(f.sink, [&] {
         RecordingOwner owner;
         return ResultOf(RevertToStream(owner, f.plan, f.plan_sums, nullptr, fs), owner);
       });
     },
     ReaderGotAPrefix},
    {"repair", true,
     [](Fixture& f) {
       MakeSet(f, 2);
       fs::remove(PartPathFor(f.base, 3));
       fs::remove(RecoveryPathFor(f.base, 1));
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
     },
     RebuiltOrMissing},
    {"revert without the index over an existing file", false,
     [](Fixture& f) {
       MakeSet(f, 0);
       fs::remove(IndexPathFor(f.base));
       f.old_bytes = {'k', 'e', 'e', 'p'};
       WriteFile(f.output, f.old_bytes);
     },
     [](Fixture& f, FaultyFileServices& fs) {
       RecordingOwner owner;
       SplitInfo plan;
       return ResultOf(RevertWithoutIndex(owner, f.base, &plan, nullptr, fs, f.output), owner);
     },
     JoinedOutputIsOldOrNew},
    {"index rebuilt from a recovery file", true,
     [](Fixture& f) {
       MakeSet(f, 2);
       fs::remove(IndexPathFor(f.base));
     },
     [](Fixture& f, FaultyFileServices& fs) {
       fs::path from;
       const Status s = RestoreIndex(fs, IndexPathFor(f.base), RepairSetOptions{}, &from);
       return s.ok() ? 0 : s.code();
     },
     IndexBackOrStillLost},
};

const char* NameOf(PowerCut model) {
  switch (model) {
    case PowerCut::kPosix:
      return "names kept by the folder's sync";
    case PowerCut::kPosixNewestName:
      return "names kept by the folder's sync, and the newest change";
    case PowerCut::kNamesFirst:
      break;
  }
  return "names kept at once, data by the file's sync";
}

// One case per file system and command, so that they run side by side.
class PowerCutTest : public ::testing::TestWithParam<std::tuple<PowerCut, std::size_t>> {};

TEST_P(PowerCutTest, TheOldStateOrTheNewWhereverThePowerGoes) {
  const PowerCut model = std::get<0>(GetParam());
  const Command& command = kCommands[std::get<1>(GetParam())];
  if (command.needs_recovery && !RecoveryAvailable()) GTEST_SKIP() << "no recovery in this build";
  const auto started = std::chrono::steady_clock::now();
  Fixture f;
  command.setup(f);
  const fs::path folder = f.dir.path();
  const FolderBytes before = Take(folder);

  FaultyFileServices clean;
  clean.WatchPower(folder, model);
  ASSERT_EQ(command.run(f, clean), 0) << command.name;
  const int calls = clean.all_calls();
  f.after = Take(folder);

  ASSERT_GT(calls, 0);

  // The last cut comes after the command returned.
  int cuts = 0;
  for (int k = 1; k <= calls + 1; ++k) {
    SCOPED_TRACE(std::string(command.name) + ", " + NameOf(model) + ": cut at call #" +
                 std::to_string(k));
    RewriteFolder(folder, before);
    RewriteFolder(f.out_dir.path(), {});
    FaultyFileServices fs;
    fs.WatchPower(folder, model);
    fs.CutPowerAt(k);
    const int code = command.run(f, fs);
    if (fs.power_cut()) {
      ++cuts;
    } else {
      EXPECT_EQ(code, 0) << "a run that met no cut failed";
      fs.CutPowerNow();
    }
    EXPECT_TRUE(fs.AllReleased());
    RewriteFolder(folder, fs.survivors());
    EXPECT_TRUE(command.judge(f, code == 0));
  }
  // The cut after the command's return is made by the test, not met by the
  // run; the cuts met mid-run must be there, or nothing was swept.
  EXPECT_GT(cuts, 0) << "no run met its cut";
  std::printf("%s, %s: %d cuts, %.1f s\n", command.name, NameOf(model), calls + 1,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, PowerCutTest,
    ::testing::Combine(::testing::Values(PowerCut::kPosix, PowerCut::kPosixNewestName,
                                         PowerCut::kNamesFirst),
                       ::testing::Range(std::size_t{0}, std::size(kCommands))),
    [](const auto& info) {
      const PowerCut model = std::get<0>(info.param);
      std::string name = model == PowerCut::kPosix             ? "Posix_"
                         : model == PowerCut::kPosixNewestName ? "PosixNewestName_"
                                                               : "NamesFirst_";
      for (const char* c = kCommands[std::get<1>(info.param)].name; *c != 0; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

}  // namespace
}  // namespace karve
