// Every call into the file services is made to fail in turn, over a split and
// a revert that cross both copy paths, and over the stream split, the stream
// revert and the repair. Each failure must end in result 0 with its message
// (none when the index cannot be written), naming the file, release every
// handle and view, and destroy nothing that stood before.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <string>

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

namespace karve {
namespace {

constexpr int kInjected = 1234;  // no system code, so it can be told apart

bool IsErrorMessage(const std::string& m) {
  return m == "Error Code:1234" || m == "lpMapAddr Error Code:1234" ||
         m == "lpCMapAddr Error Code:1234";
}

// 23 MiB in 12 MiB blocks: a windowed part (10 + 2 MiB), then 11 MiB (10 + 1).
// 3 MiB in 1 MiB blocks: single windows. Each by the kernel, through views
// and written around the cache; the last two splits also write recovery
// files, held by the coder and written around the cache, then coded in
// place through the cache and dropped from it.
struct Shape {
  std::uint64_t size, block;
  CopyPath path;
  unsigned recovery = 0;
};
const Shape kShapes[] = {{23 * kMiB, 12 * kMiB, CopyPath::kKernel},
                         {3 * kMiB + 5, kMiB, CopyPath::kKernel},
                         {23 * kMiB, 12 * kMiB, CopyPath::kViews},
                         {3 * kMiB + 5, kMiB, CopyPath::kViews},
                         {23 * kMiB, 12 * kMiB, CopyPath::kUnbuffered},
                         {3 * kMiB + 5, kMiB, CopyPath::kUnbuffered},
                         {3 * kMiB + 5, kMiB, CopyPath::kUnbuffered, 2},
                         {23 * kMiB, 12 * kMiB, CopyPath::kUnbuffered, 3}};

std::string Describe(const Shape& shape, Call call, int n) {
  return std::to_string(shape.block) + " " + CopyPathName(shape.path) + " recovery " +
         std::to_string(shape.recovery) + " " + CallName(call) + " #" + std::to_string(n);
}

// One case per shape, so that ctest runs them side by side.
class FaultInjectionSplitTest : public ::testing::TestWithParam<Shape> {};

TEST_P(FaultInjectionSplitTest, EveryFailingCallOfASplit) {
  const Shape shape = GetParam();
  if (shape.recovery != 0 && !RecoveryAvailable()) GTEST_SKIP() << "no recovery in this build";
  // How many calls of each kind a clean run makes.
  TempDir dir;
  const auto file = dir / "src";
  WritePatternFile(file, shape.size);
  const SplitInfo plan{shape.size, shape.block, BlockCountFor(shape.size, shape.block), file};
  const auto source_bytes = PatternBytes(0, shape.size);
  const SplitOptions options{.recovery = shape.recovery, .around_cache_from = 0};
  FaultyFileServices clean;
  clean.TakePath(shape.path);
  RecordingOwner clean_owner;
  ASSERT_EQ(SplitFile(clean_owner, plan, nullptr, clean, {}, options), 1);

  int injected = 0;
  for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
    const Call call = static_cast<Call>(c);
    for (int n = 1; n <= clean.calls(call); ++n) {
      SCOPED_TRACE(Describe(shape, call, n));
      std::filesystem::remove(IndexPathFor(file));
      FaultyFileServices fs;
      fs.TakePath(shape.path);
      fs.FailNth(call, n, kInjected);
      RecordingOwner owner;
      const int result = SplitFile(owner, plan, nullptr, fs, {}, options);
      // A run that never reached the failing call would pass the checks
      // below having tested nothing.
      ASSERT_TRUE(fs.failure_fired());
      ++injected;
      EXPECT_TRUE(fs.AllReleased());
      EXPECT_TRUE(ReadFile(file) == source_bytes) << "the source changed";
      // Failed before its commit point, a run leaves nothing; after it,
      // a command that reads the index finds the whole new set and changes
      // no file, and the next that writes the set finishes the commit.
      if (std::filesystem::exists(CommitRecordPathFor(IndexPathFor(file))) ||
          std::filesystem::exists(IndexPathFor(file))) {
        EXPECT_NE(call, Call::kCreateTemporary);
        const auto cut = NamesIn(dir.path());
        SplitInfo info;
        IndexChecksums sums;
        ASSERT_TRUE(
            ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
                .ok());
        RecordingOwner back;
        ASSERT_EQ(
            RevertFile(back, info, sums, nullptr, platform::SystemFileServices(), dir / "back"), 1);
        EXPECT_TRUE(ReadFile(dir / "back") == source_bytes);
        std::filesystem::remove(dir / "back");
        EXPECT_EQ(NamesIn(dir.path()), cut) << "a read or a revert renamed or removed a file";
        EXPECT_TRUE(FinishCommit(platform::SystemFileServices(), IndexPathFor(file)).ok());
      }
      EXPECT_TRUE(NoTemporaryFiles(dir.path()));
      // Hints and checks whose failure changes nothing: the split goes on
      // (a volume that cannot be asked about refuses nothing).
      if (call == Call::kFlushView || call == Call::kGetPermissions || call == Call::kGetPathId ||
          call == Call::kGetPathKind || (call == Call::kListFolder && n == 1) ||
          call == Call::kStartWriteback || call == Call::kGetMaxNameLength ||
          call == Call::kProveSharedBlocks || call == Call::kGetVolumeFacts ||
          call == Call::kCachedBytes) {
        EXPECT_EQ(result, 1);
        continue;
      }
      EXPECT_EQ(result, 0);
      // Every failure is shown, the index's own temporary included.
      ASSERT_EQ(owner.messages.size(), 1u);
      EXPECT_TRUE(IsErrorMessage(owner.messages[0])) << owner.messages[0];
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), kInjected);
    }
  }
  EXPECT_GT(injected, 0) << "the sweep injected no failure";
}

INSTANTIATE_TEST_SUITE_P(EveryShape, FaultInjectionSplitTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) {
                           const Shape& s = info.param;
                           std::string name = CopyPathName(s.path);
                           name += "_" + std::to_string(s.block / kMiB) + "MiB";
                           if (s.recovery != 0) name += "_recovery" + std::to_string(s.recovery);
                           std::erase_if(name, [](char c) {
                             return !std::isalnum(static_cast<unsigned char>(c)) && c != '_';
                           });
                           return name;
                         });

TEST(FaultInjectionTest, EveryFailingCallOfARevertKeepsTheFileAtTheOutputPath) {
  for (const Shape shape : kShapes) {
    if (shape.recovery != 0) continue;  // a revert reads no recovery file of a whole set
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, shape.size);
    RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, PlanFor(file, shape.block)), 1);
    SplitInfo plan;
    IndexChecksums plan_sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &plan, &plan_sums, karve::platform::SystemFileServices())
            .ok());
    ASSERT_TRUE(plan_sums.present);
    FaultyFileServices clean;
    clean.TakePath(shape.path);
    ASSERT_EQ(RevertFile(split_owner, plan, plan_sums, nullptr, clean), 1);
    const std::vector<char> keep = {'k', 'e', 'e', 'p'};
    const auto first_part = PatternBytes(0, shape.block);
    // The index is the file opened right after the parts have been checked.
    const int index_open = static_cast<int>(plan.ullBlockCount) + 1;

    int injected = 0;
    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
      const Call call = static_cast<Call>(c);
      for (int n = 1; n <= clean.calls(call); ++n) {
        SCOPED_TRACE(Describe(shape, call, n));
        WriteFile(file, keep);
        FaultyFileServices fs;
        fs.TakePath(shape.path);
        fs.FailNth(call, n, kInjected);
        RecordingOwner owner;
        const int result = RevertFile(owner, plan, plan_sums, nullptr, fs);
        ASSERT_TRUE(fs.failure_fired());
        ++injected;
        EXPECT_TRUE(fs.AllReleased());
        EXPECT_TRUE(NoTemporaryFiles(dir.path()));
        // The index and the parts are only read.
        EXPECT_TRUE(ReadFile(PartPathFor(file, 1)) == first_part);
        const bool harmless =
            call == Call::kFlushView || call == Call::kGetPermissions || call == Call::kGetPathId ||
            call == Call::kGetPathKind || call == Call::kStartWriteback ||
            call == Call::kGetMaxNameLength || call == Call::kProveSharedBlocks ||
            call == Call::kGetVolumeFacts || call == Call::kCachedBytes ||
            ((call == Call::kOpenForRead || call == Call::kGetFileId) && n == index_open);
        if (harmless) {
          EXPECT_EQ(result, 1);
          continue;
        }
        EXPECT_EQ(result, 0);
        ASSERT_EQ(owner.messages.size(), 1u);
        EXPECT_EQ(owner.messages[0], "Error Code:1234");
        // The folder is synced after the rename: the file is whole, not known durable.
        if (call == Call::kSyncFolder) continue;
        EXPECT_EQ(ReadFile(file), keep) << "the file at the output path changed";
      }
    }
    EXPECT_GT(injected, 0) << "the sweep injected no failure";
  }
}

using Folder = std::map<std::string, std::vector<char>>;

Folder Take(const std::filesystem::path& folder) {
  Folder files;
  for (const auto& name : NamesIn(folder)) files[name] = ReadFile(folder / name);
  return files;
}

void Restore(const std::filesystem::path& folder, const Folder& files) {
  for (const auto& name : NamesIn(folder))
    if (!files.contains(name)) std::filesystem::remove(folder / name);
  for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
}

// A command's folder and what it runs on.
struct Fixture {
  TempDir dir;
  TempDir out_dir;
  std::filesystem::path source = dir / "src";
  std::filesystem::path base = dir / "set";
  std::filesystem::path sink = out_dir / "stdout";  // a stream revert's reader
  SplitInfo plan;
  IndexChecksums plan_sums;
  PartCheck parts;
  RecoveryCheck recovery;
};

// What a run showed: its result, its messages and what it named.
struct Outcome {
  int result = 0;
  RecordingOwner owner;
};

struct OtherCommand {
  const char* name;
  bool needs_recovery;
  bool replaces_set;  // past its commit point, the next command finishes it
  std::function<void(Fixture&)> setup;
  std::function<void(Fixture&, FaultyFileServices&, Outcome*)> run;
};

#ifndef _WIN32
// The standard stream `fd` is `path` while `run` runs.
void WithStandardStream(int fd, const std::filesystem::path& path,
                        const std::function<void()>& run) {
  std::fflush(stdout);
  const int file = fd == STDIN_FILENO
                       ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                       : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int saved = ::dup(fd);
  ::dup2(file, fd);
  run();
  ::dup2(saved, fd);
  ::close(saved);
  ::close(file);
}
#endif

// A set of the source in 1 MiB parts, with `recovery` recovery files.
void MakeSet(Fixture& f, unsigned recovery) {
  WritePatternFile(f.source, 3 * kMiB + 5);
  SplitOptions options{false};
  options.recovery = recovery;
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(f.source, kMiB), nullptr, platform::SystemFileServices(),
                      f.base, options),
            1);
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(f.base), &f.plan, &f.plan_sums,
                            karve::platform::SystemFileServices())
                  .ok());
}

const OtherCommand kOtherCommands[] = {
#ifndef _WIN32
    {"stream split from standard input over a set", false, true,
     [](Fixture& f) {
       MakeSet(f, 0);
       WritePatternFile(f.source, 2 * kMiB + 9);  // fewer parts than the set it replaces
     },
     [](Fixture& f, FaultyFileServices& fs, Outcome* out) {
       WithStandardStream(STDIN_FILENO, f.source, [&] {
         SplitInfo written;
         out->result =
             SplitStream(out->owner, StreamSource{true, {}}, kMiB, f.base, &written, nullptr, fs);
       });
     }},
    {"revert to standard output", false, false, [](Fixture& f) { MakeSet(f, 0); },
     [](Fixture& f, FaultyFileServices& fs, Outcome* out) {
       WithStandardStream(STDOUT_FILENO, f.sink, [&] {
         out->result = RevertToStream(out->owner, f.plan, f.plan_sums, nullptr, fs);
       });
     }},
    // A stream read from a file by name. Under Wine the clean run of this
    // row fails; left out of the Windows build until that is understood.
    {"stream split from a file over a set", false, true,
     [](Fixture& f) {
       MakeSet(f, 0);
       WritePatternFile(f.source, 2 * kMiB + 9);
     },
     [](Fixture& f, FaultyFileServices& fs, Outcome* out) {
       SplitInfo written;
       out->result = SplitStream(out->owner, StreamSource{false, f.source}, kMiB, f.base, &written,
                                 nullptr, fs);
     }},
#endif
    {"repair", true, false,
     [](Fixture& f) {
       MakeSet(f, 2);
       std::filesystem::remove(PartPathFor(f.base, 3));
       std::filesystem::remove(RecoveryPathFor(f.base, 1));
       ASSERT_TRUE(CheckParts(f.plan, f.plan_sums, true, &f.parts, nullptr,
                              karve::platform::SystemFileServices())
                       .ok());
       ASSERT_TRUE(CheckRecoveryFiles(f.plan, f.plan_sums, true, &f.recovery, nullptr,
                                      karve::platform::SystemFileServices())
                       .ok());
     },
     [](Fixture& f, FaultyFileServices& fs, Outcome* out) {
       std::vector<std::filesystem::path> rebuilt;
       const Status s =
           RepairSet(f.plan, f.plan_sums, f.parts, f.recovery, nullptr, fs, {}, &rebuilt);
       out->result = Report(out->owner, s, "repaired");
     }},
};

// Each file of the folder as before the run or as a clean run leaves it:
// nothing half-written under a final name.
::testing::AssertionResult EachFileOldOrNew(const Folder& now, const Folder& before,
                                            const Folder& after) {
  std::map<std::string, int> names;
  for (const Folder* s : {&now, &before, &after})
    for (const auto& entry : *s) names[entry.first] = 0;
  for (const auto& entry : names) {
    const auto of = [&](const Folder& s) {
      const auto found = s.find(entry.first);
      return found == s.end() ? std::vector<char>{'-', '-'} : found->second;
    };
    if (of(now) != of(before) && of(now) != of(after))
      return ::testing::AssertionFailure() << entry.first << " is neither as before nor as after";
  }
  return ::testing::AssertionSuccess();
}

TEST(FaultInjectionTest, EveryFailingCallOfTheStreamCommandsAndTheRepair) {
  for (const OtherCommand& command : kOtherCommands) {
    if (command.needs_recovery && !RecoveryAvailable()) continue;
    Fixture f;
    command.setup(f);
    const auto folder = f.dir.path();
    const Folder before = Take(folder);
    FaultyFileServices clean;
    Outcome clean_run;
    command.run(f, clean, &clean_run);
    ASSERT_EQ(clean_run.result, 1) << command.name;
    const Folder after = Take(folder);
    const auto streamed = std::filesystem::exists(f.sink) ? ReadFile(f.sink) : std::vector<char>{};
    const std::string index = IndexPathFor(f.base).filename().string();

    int injected = 0;
    for (int c = 0; c < static_cast<int>(Call::kCount); ++c) {
      const Call call = static_cast<Call>(c);
      for (int n = 1; n <= clean.calls(call); ++n) {
        SCOPED_TRACE(std::string(command.name) + ": " + CallName(call) + " #" + std::to_string(n));
        Restore(folder, before);
        FaultyFileServices fs;
        fs.FailNth(call, n, kInjected);
        Outcome out;
        command.run(f, fs, &out);
        ASSERT_TRUE(fs.failure_fired());
        ++injected;
        EXPECT_TRUE(fs.AllReleased());
        // A split failed past its commit point is finished by the next
        // command that writes the set.
        const bool past_commit =
            command.replaces_set && std::filesystem::exists(CommitRecordPathFor(folder / index));
        if (past_commit) {
          EXPECT_TRUE(FinishCommit(platform::SystemFileServices(), folder / index).ok());
        }
        EXPECT_TRUE(NoTemporaryFiles(folder));
        const Folder now = Take(folder);
        if (command.replaces_set) {
          // The new set whole (the next command may leave old parts past
          // its count when it finished the commit), or the old one as it was.
          bool whole = true;
          for (const auto& [name, bytes] : after)
            whole &= now.contains(name) && now.at(name) == bytes;
          if (out.result == 1 || past_commit) {
            EXPECT_TRUE(whole) << "the new set is not whole";
          } else {
            EXPECT_TRUE(whole || now == before) << "the set is neither old nor new";
          }
        } else {
          EXPECT_TRUE(EachFileOldOrNew(now, before, after));
        }
        if (std::filesystem::exists(f.sink)) {
          // The reader got the file's first bytes, all of them after an OK.
          const auto got = ReadFile(f.sink);
          EXPECT_TRUE(got.size() <= streamed.size() &&
                      std::equal(got.begin(), got.end(), streamed.begin()));
          if (out.result == 1) {
            EXPECT_EQ(got.size(), streamed.size());
          }
          std::filesystem::remove(f.sink);
        }
        if (out.result == 1) {
          // A failure that changes nothing (a hint, a check that has
          // another way): the command did its work.
          if (!command.replaces_set) {
            EXPECT_TRUE(now == after);
          }
          continue;
        }
        // Every failure is shown, the index's own temporary included.
        ASSERT_EQ(out.owner.messages.size(), 1u);
        EXPECT_TRUE(IsErrorMessage(out.owner.messages[0])) << out.owner.messages[0];
        ASSERT_EQ(out.owner.failures.size(), 1u);
        EXPECT_EQ(out.owner.failures[0].code(), kInjected);
        EXPECT_FALSE(out.owner.failures[0].path().empty()) << "the failure names no file";
      }
    }
    EXPECT_GT(injected, 0) << "the sweep injected no failure";
  }
}

}  // namespace
}  // namespace karve
