// A split that replaces an older set, and the trust a finished run earns:
// the new set stands whole beside the old one before the old one goes; a
// stop or failure before then leaves the old set as it was; what the index
// and the revert check is the bytes as written; every file and the folder
// are synced before the names say the run is done.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "engine/index/index_file.h"
#include "engine/io/finish_commit.h"
#include "engine/index/set_commit.h"
#include "engine/io/part_check.h"
#include "engine/read/existing_output.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

// Every file of a folder by name, with its bytes.
std::map<std::string, std::vector<char>> Contents(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<char>> all;
  for (const auto& name : NamesIn(dir)) all[name] = ReadFile(dir / name);
  return all;
}

// Writes one byte in place, as another program would.
void PutByteAt(const std::filesystem::path& path, std::uint64_t offset, char byte) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(byte);
}

// The old set: 4 MiB + 1 of other bytes in 1 MiB parts (5 parts).
struct OldSet {
  explicit OldSet(const std::filesystem::path& file) : file(file) {
    WriteFile(file, std::vector<char>(4 * kMiB + 1, 'o'));
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
    names = NamesIn(file.parent_path());
  }
  // The old set is there, whole, and still rebuilds its own bytes.
  void ExpectIntact(const std::filesystem::path& dir) const {
    EXPECT_EQ(NamesIn(dir), names);
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    RecordingOwner owner;
    EXPECT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), dir / "back"),
              1);
    EXPECT_EQ(ReadFile(dir / "back"), std::vector<char>(4 * kMiB + 1, 'o'));
    std::filesystem::remove(dir / "back");
  }
  std::filesystem::path file;
  std::vector<std::string> names;
};

TEST(SetReplaceTest, LargerAndSmallerSetsReplaceTheOldOneWithNoStalePart) {
  // 5 parts, then 2, then 9, then 3: each time exactly the new set remains.
  for (const bool views : {false, true}) {
    TempDir dir;
    const auto file = dir / "f";
    OldSet old(file);
    for (const std::uint64_t block : {3 * kMiB, kMiB / 2 + kMiB / 2, 2 * kMiB}) {
      SCOPED_TRACE(std::to_string(block) + (views ? " views" : " kernel"));
      WritePatternFile(file, 9 * kMiB - 7);
      FaultyFileServices fs;
      fs.TakePath(views ? CopyPath::kViews : CopyPath::kKernel);
      RecordingOwner owner;
      const SplitInfo plan = PlanFor(file, block);
      ASSERT_EQ(SplitFile(owner, plan, nullptr, fs), 1);
      std::vector<std::string> want = {"f", "f.INDEX"};
      for (std::uint64_t n = 1; n <= plan.ullBlockCount; ++n)
        want.push_back("f.PART_" + std::to_string(n));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(NamesIn(dir.path()), want);
      SplitInfo info;
      IndexChecksums sums;
      ASSERT_TRUE(
          ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
              .ok());
      ASSERT_EQ(RevertFile(owner, info, sums, nullptr, fs, dir / "back"), 1);
      EXPECT_TRUE(SameBytes(ReadFile(dir / "back"), PatternBytes(0, 9 * kMiB - 7)));
      std::filesystem::remove(dir / "back");
    }
  }
}

// An old part past the new count that cannot be removed (here a folder
// stands at its name) fails the split, naming it, instead of staying
// beside the new index under an OK; the set reads and reverts whole as the
// new set.
TEST(SetReplaceTest, AnOldPartThatCannotBeRemovedIsReported) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB + 5);
  RecordingOwner first;
  ASSERT_EQ(SplitFile(first, PlanFor(file, kMiB)), 1);
  std::filesystem::create_directories(PartPathFor(file, 6) / "held");
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(file, 2 * kMiB)), 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path(), PartPathFor(file, 6));
  EXPECT_EQ(owner.messages.size(), 1u);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  EXPECT_EQ(info.ullBlockSize, 2 * kMiB);
  ASSERT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), dir / "back"),
            1);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "back"), PatternBytes(0, 3 * kMiB + 5)));
}

// Every part and the index synced, and the folder, before any takes its
// name; the record named and made durable before the first part is renamed;
// the old set's extra parts after the renames; the index renamed last; the
// folder synced after it.
TEST(SetReplaceTest, SyncsComeBeforeTheNamesAndTheFolderAfter) {
  TempDir dir;
  const auto file = dir / "f";
  OldSet old(file);
  WritePatternFile(file, 2 * kMiB + 3);
  FaultyFileServices fs;
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs), 1);
  std::vector<std::string> seen;
  for (const auto& e : fs.events()) {
    const std::string name = e.path.filename().string();
    seen.push_back(std::string(karve::testing::CallName(e.call)) + " " + name);
  }
  // The old parts go in the order the folder lists them.
  if (seen.size() >= 13) std::sort(seen.begin() + 11, seen.begin() + 13);
  const std::string folder = "SyncFolder " + dir.path().filename().string();
  const std::vector<std::string> want = {"SyncData f.PART_1.karve-partial",
                                         "SyncData f.PART_2.karve-partial",
                                         "SyncData f.PART_3.karve-partial",
                                         "SyncData f.INDEX.karve-partial",
                                         folder,  // their names before the record's
                                         "Rename f.INDEX.karve-commit",  // the commit point
                                         folder,
                                         "Rename f.PART_1",
                                         "Rename f.PART_2",
                                         "Rename f.PART_3",
                                         folder,  // the parts' names before the index's
                                         "DeleteFile f.PART_4",
                                         "DeleteFile f.PART_5",
                                         "Rename f.INDEX",
                                         folder};
  EXPECT_EQ(seen, want);

  // --no-sync: the same order, without one sync.
  FaultyFileServices quick;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, quick, {}, SplitOptions{false}), 1);
  EXPECT_EQ(quick.calls(Call::kSyncData) + quick.calls(Call::kSyncFolder), 0);
  EXPECT_EQ(quick.calls(Call::kStartWriteback), 0);

  // A revert syncs its output before the rename and the folder after.
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  FaultyFileServices rfs;
  ASSERT_EQ(RevertFile(owner, info, sums, nullptr, rfs, dir / "back"), 1);
  seen.clear();
  for (const auto& e : rfs.events())
    seen.push_back(std::string(karve::testing::CallName(e.call)) + " " +
                   e.path.filename().string());
  EXPECT_EQ(seen, (std::vector<std::string>{"SyncData back.karve-partial", "Rename back",
                                            "SyncFolder " + dir.path().filename().string()}));
}

// A stop at any window, or a failure at any step before the commit point,
// leaves the old set exactly as it was and no file of the run.
TEST(SetReplaceTest, StopOrFailureDuringAReSplitKeepsTheOldSet) {
  TempDir dir;
  const auto file = dir / "f";
  OldSet old(file);
  const auto old_source = ReadFile(file);
  for (const int k : {1, 4, 7}) {
    SCOPED_TRACE("stop at window " + std::to_string(k));
    WritePatternFile(file, 7 * kMiB);
    StopAt stop(k);
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB / 2 * 2), &stop), 0);
    EXPECT_TRUE(owner.messages.empty());
    WriteFile(file, old_source);
    old.ExpectIntact(dir.path());
  }
  struct Fault {
    Call call;
    int n;
    CopyPath path = CopyPath::kUnbuffered;
  };
  for (const Fault f : {Fault{Call::kKernelCopy, 6, CopyPath::kKernel},
                        Fault{Call::kSyncData, 7, CopyPath::kKernel}, Fault{Call::kWriteAt, 6},
                        Fault{Call::kSyncData, 3}, Fault{Call::kCreateTemporary, 4},
                        Fault{Call::kRename, 1}, Fault{Call::kSyncFolder, 1}}) {
    SCOPED_TRACE(std::string(karve::testing::CallName(f.call)) + " #" + std::to_string(f.n) + " " +
                 CopyPathName(f.path));
    WritePatternFile(file, 7 * kMiB);
    FaultyFileServices fs;
    fs.TakePath(f.path);
    fs.FailNth(f.call, f.n, ENOSPC);
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs), 0);
    EXPECT_TRUE(fs.failure_fired());
    EXPECT_TRUE(fs.AllReleased());
    WriteFile(file, old_source);
    old.ExpectIntact(dir.path());
  }
}

// Past the commit point the new set is the set: a run cut short there (a
// failed rename here, a kill or power cut alike) is read as the whole new
// set by the commands that only read it, which change no file, and finished
// by the next command that writes it. A record cut short before it was synced
// was never a commit point: readers pass it over, and a writer removes it.
TEST(SetReplaceTest, ACommitCutShortIsReadAsTheNewSetAndFinishedByTheNextWrite) {
  TempDir dir;
  const auto file = dir / "f";
  const auto index = IndexPathFor(file);
  {
    OldSet old(file);
    WriteFile(CommitRecordPathFor(index), {'K', 'A', 'R'});
    SplitInfo read;
    IndexChecksums read_sums;
    ASSERT_TRUE(
        ReadIndexFile(index, &read, &read_sums, karve::platform::SystemFileServices()).ok());
    EXPECT_EQ(read.ullBlockCount, 5u);
    EXPECT_FALSE(read_sums.committing);
    EXPECT_TRUE(std::filesystem::exists(CommitRecordPathFor(index))) << "a read removed it";
    EXPECT_TRUE(FinishCommit(platform::SystemFileServices(), index).ok());
    old.ExpectIntact(dir.path());  // the torn record is gone
  }
  WritePatternFile(file, 2 * kMiB + 3);
  FaultyFileServices fs;
  fs.FailNth(Call::kRename, 3, ENOSPC);  // the record took its name, then PART_1; PART_2 fails
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs), 0);
  EXPECT_EQ(owner.messages, Messages{Code(ENOSPC)});
  ASSERT_TRUE(std::filesystem::exists(CommitRecordPathFor(index)));
  ASSERT_TRUE(std::filesystem::exists(TemporaryPathFor(PartPathFor(file, 2))));
  std::filesystem::remove(file);
  const auto cut = Contents(dir.path());
  TempDir out;

  // Read, checked and reverted as the new set, with every file left as it
  // was: whoever holds the set meanwhile, and whether the revert waited.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "the set held by another run" : "the set free");
    platform::FileServices& sys = platform::SystemFileServices();
    platform::FileHandle other;
    if (held) {
      other = sys.LockSet(LockPathFor(file), false);
      ASSERT_TRUE(other.valid());
    }
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(ReadIndexFile(index, &info, &sums, karve::platform::SystemFileServices()).ok());
    EXPECT_EQ(info.ullBlockCount, 3u);
    EXPECT_TRUE(sums.committing);
    EXPECT_EQ(sums.index_path, index);
    PartCheck check;
    ASSERT_TRUE(
        CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
    EXPECT_TRUE(check.ok());
    EXPECT_TRUE(check.checksums_compared);
    EXPECT_EQ(FindPartPath(sys, info, sums, 1), PartPathFor(file, 1));
    EXPECT_EQ(FindPartPath(sys, info, sums, 3), TemporaryPathFor(PartPathFor(file, 3)));
    if (held) sys.UnlockSet(other, LockPathFor(file));
    RecordingOwner back;
    ASSERT_EQ(RevertFile(back, info, sums, nullptr, sys, out / "back"), 1);
    EXPECT_TRUE(SameBytes(ReadFile(out / "back"), PatternBytes(0, 2 * kMiB + 3)));
    std::filesystem::remove(out / "back");
    EXPECT_EQ(Contents(dir.path()), cut) << "a command that only reads changed the set";
  }

  // The next split of the file finishes the commit before it looks at the
  // folder; so does a write that only asks for it.
  ASSERT_TRUE(FinishCommit(platform::SystemFileServices(), index).ok());
  EXPECT_FALSE(std::filesystem::exists(CommitRecordPathFor(index)));
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(ReadIndexFile(index, &info, &sums, karve::platform::SystemFileServices()).ok());
  EXPECT_EQ(info.ullBlockCount, 3u);
  EXPECT_FALSE(sums.committing);
  RecordingOwner back;
  ASSERT_EQ(RevertFile(back, info, sums), 1);
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 2 * kMiB + 3)));
}

// A split over a set whose commit was cut short finishes it first, so the
// cut run's files are the set's and not leftovers, and ends with its own
// alone (the cut set's third part gone).
TEST(SetReplaceTest, ASplitFinishesACommitCutShortBeforeItWrites) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 2 * kMiB + 3);
  {
    FaultyFileServices fs;
    fs.FailNth(Call::kRename, 3, ENOSPC);
    RecordingOwner owner;
    ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs), 0);
    ASSERT_TRUE(std::filesystem::exists(CommitRecordPathFor(IndexPathFor(file))));
  }
  FaultyFileServices fs;
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, 2 * kMiB), nullptr, fs), 1);
  // The cut run's parts took their names before this run's went in.
  bool finished_first = false;
  for (const auto& e : fs.events()) {
    if (e.call == Call::kRename && e.path == PartPathFor(file, 2)) finished_first = true;
    if (e.call == Call::kSyncData) {
      EXPECT_TRUE(finished_first) << "a file was written before the commit was finished";
      break;
    }
  }
  EXPECT_EQ(NamesIn(dir.path()),
            (std::vector<std::string>{"f", "f.INDEX", "f.PART_1", "f.PART_2"}));
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  EXPECT_EQ(info.ullBlockSize, 2 * kMiB);
  ASSERT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), dir / "back"),
            1);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "back"), PatternBytes(0, 2 * kMiB + 3)));
}

// A source written to while it is split: the split fails and the old set stays.
TEST(SetReplaceTest, SourceChangedDuringTheSplitFailsIt) {
  for (const CopyPath path : kEveryCopyPath) {
    SCOPED_TRACE(CopyPathName(path));
    TempDir dir;
    const auto file = dir / "f";
    OldSet old(file);
    const auto old_source = ReadFile(file);
    FaultyFileServices fs;
    fs.TakePath(path);
    fs.before_call = [&](Call c, int n) {
      // Halfway through, another program rewrites a byte in place.
      if ((c == Call::kKernelCopy || c == Call::kMapView || c == Call::kReadAt) && n == 3) {
        PutByteAt(file, 0, 'x');
      }
    };
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs), 0);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), platform::ErrorChanged());
    EXPECT_EQ(owner.failures[0].what(), "the file changed while it was being split");
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    WriteFile(file, old_source);
    old.ExpectIntact(dir.path());
  }
}

// A part rewritten while a revert runs: whatever the interleaving, the
// revert never says OK over bytes that are not the index's.
TEST(SetReplaceTest, APartRewrittenDuringARevertNeverGivesAWrongOk) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 6 * kMiB);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, 3 * kMiB)), 1);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  const auto good = PatternBytes(0, 6 * kMiB);
  std::atomic<bool> done{false};
  // Toggles one byte in the middle of part 2 between its own and another.
  std::thread toggler([&] {
    const auto part = PartPathFor(file, 2);
    const char own = PatternBytes(3 * kMiB + kMiB, 1)[0];
    for (int i = 0; !done; ++i) {
      PutByteAt(part, kMiB, i % 2 ? own : static_cast<char>(own ^ 0x5a));
    }
  });
  int oks = 0;
  for (int round = 0; round < 60; ++round) {
    RecordingOwner o;
    if (RevertFile(o, info, sums, nullptr, platform::SystemFileServices(), dir / "back",
                   RevertOptions{false}) == 1) {
      ++oks;
      ASSERT_TRUE(SameBytes(ReadFile(dir / "back"), good)) << "a wrong OK in round " << round;
    } else {
      ASSERT_EQ(o.failures.size(), 1u);
      EXPECT_EQ(o.failures[0].code(), platform::ErrorChecksum());
    }
  }
  done = true;
  toggler.join();
  RecordProperty("oks", oks);
}

// Names and outputs that could never be finished are refused before a byte
// is written.
// A commit record cut short before it was synced is removed; a FIFO at its
// name is no record at all and is left to the user, saying what it is.
TEST(SetReplaceTest, OnlyARecordCutShortIsTakenForAnUnfinishedCommit) {
  TempDir dir;
  const auto index = dir / "f.INDEX";
  const auto record = CommitRecordPathFor(index);
  WriteFile(record, std::vector<char>(10, 1));
  EXPECT_TRUE(FinishCommit(platform::SystemFileServices(), index).ok());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(record)));
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
  const Status s = FinishCommit(platform::SystemFileServices(), index);
  EXPECT_EQ(s.kind(), StatusKind::kNotRegularFile);
  EXPECT_TRUE(std::filesystem::is_fifo(std::filesystem::symlink_status(record)));
#endif
}

TEST(SetReplaceTest, NamesTooLongAndFolderOutputsAreRefusedFirst) {
  TempDir dir;
  // 255 bytes is the most a name may have: "<234 bytes>.PART_10.karve-partial"
  // is 256, while parts 1-9 would still fit.
  const auto file = dir / std::string(234, 'n');
  WritePatternFile(file, 10 * kMiB);
  FaultyFileServices fs;
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, fs), 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), platform::ErrorNameTooLong());
  EXPECT_EQ(owner.failures[0].path().filename().string(),
            std::string(234, 'n') + ".PART_10.karve-partial");
  EXPECT_EQ(fs.calls(Call::kCreateTemporary), 0);
  EXPECT_EQ(NamesIn(dir.path()).size(), 1u);

  // A revert into a folder, or a name ending in a separator.
  const auto small = dir / "s";
  WritePatternFile(small, 3 * kMiB);
  ASSERT_EQ(SplitFile(owner, PlanFor(small, kMiB)), 1);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(small), &info, &sums, karve::platform::SystemFileServices()).ok());
  std::filesystem::create_directory(dir / "folder");
  for (const auto& output : {dir / "folder", dir / "folder" / ""}) {
    SCOPED_TRACE(output.string());
    FaultyFileServices rfs;
    RecordingOwner o;
    EXPECT_EQ(RevertFile(o, info, sums, nullptr, rfs, output), 0);
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].code(), platform::ErrorIsFolder());
    EXPECT_EQ(rfs.calls(Call::kCreateTemporary), 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
  }
}

// What a revert would find at its output name: nothing, the very file the
// index describes (read whole to tell), or another one, told by its size
// alone when that differs, and always by an index without checksums.
TEST(ExistingOutput, TellsTheFileTheIndexDescribesFromAnyOther) {
  TempDir dir;
  const auto file = dir / "clip.mp4";
  std::vector<char> bytes(3 * kMiB + 7, 'a');
  WriteFile(file, bytes);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  const IndexChecksums head_only;  // as a 24-byte index reads

  std::vector<char> other_bytes = bytes;
  other_bytes[2 * kMiB] = 'b';
  struct Row {
    const char* what;
    std::function<void()> make;
    const IndexChecksums* index;
    ExistingOutputKind kind;
    int reads;  // of the whole file: 1, or 0 when the size tells
  };
  const Row rows[] = {
      {"nothing there", [&] { std::filesystem::remove(file); }, &sums, ExistingOutputKind::kNone,
       0},
      {"a folder there", [&] { std::filesystem::create_directory(file); }, &sums,
       ExistingOutputKind::kNone, 0},
      {"the same bytes", [&] { WriteFile(file, bytes); }, &sums, ExistingOutputKind::kSame, 1},
      {"one byte other", [&] { WriteFile(file, other_bytes); }, &sums,
       ExistingOutputKind::kDifferent, 1},
      {"one byte short", [&] { WriteFile(file, std::vector<char>(bytes.size() - 1, 'a')); }, &sums,
       ExistingOutputKind::kDifferent, 0},
      {"the same bytes, an index without checksums", [&] { WriteFile(file, bytes); }, &head_only,
       ExistingOutputKind::kDifferent, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(file);
    row.make();
    testing::FaultyFileServices fs;
    StopAt never(0);
    ExistingOutput found;
    found.size = 99;
    ASSERT_TRUE(FindExistingOutput(info, *row.index, &found, &never, fs).ok());
    EXPECT_EQ(found.kind, row.kind);
    if (row.kind != ExistingOutputKind::kNone) {
      EXPECT_EQ(found.size, std::filesystem::file_size(file));
      const auto age = std::chrono::system_clock::now().time_since_epoch() -
                       std::chrono::seconds(found.modified);
      EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(10));
    } else {
      EXPECT_EQ(found.size, 0u);
    }
    EXPECT_EQ(never.calls > 0, row.reads == 1);
    EXPECT_TRUE(fs.AllReleased());
  }

  // A file there that cannot be read, or a stop asked for while it is read:
  // a failure about that file, and nothing stored.
  WriteFile(file, bytes);
  for (const Call call : {Call::kOpenForRead, Call::kGetStamp, Call::kReadAt}) {
    SCOPED_TRACE(CallName(call));
    testing::FaultyFileServices fs;
    fs.FailNth(call, 1, platform::ErrorIo());
    ExistingOutput found;
    found.size = 99;
    const Status s = FindExistingOutput(info, sums, &found, nullptr, fs);
    EXPECT_EQ(s.code(), platform::ErrorIo());
    EXPECT_EQ(s.path(), file);
    EXPECT_EQ(found.size, 99u);
    EXPECT_TRUE(fs.AllReleased());
  }
  StopAt stop(1);
  ExistingOutput found;
  const Status s =
      FindExistingOutput(info, sums, &found, &stop, karve::platform::SystemFileServices());
  EXPECT_EQ(s.code(), platform::ErrorCancelled());
  EXPECT_EQ(s.path(), file);
}

}  // namespace
}  // namespace karve
