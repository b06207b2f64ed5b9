// What split and revert do with what POSIX file systems put in their way:
// links at the names they write, FIFOs where a file is read, permission
// bits, and a disk that fills up.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/read/stream_revert.h"
#include "engine/recovery/recovery_code.h"
#include "engine/recovery/index_copy.h"
#include "engine/recovery/recovery_files.h"
#include "engine/recovery/repair_set.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"
#include "tests/support/faulty_file_services.h"

namespace karve {
namespace {

namespace fs = std::filesystem;
using karve::testing::Call;
using karve::testing::FaultyFileServices;
constexpr std::uint64_t kSize = 3 * kMiB + 5;  // parts 1 to 4

const std::vector<char> kVictim = {'v', 'i', 'c', 't', 'i', 'm'};

enum class Link { kSymbolic, kHard };

void Plant(Link kind, const fs::path& target, const fs::path& at) {
  if (kind == Link::kSymbolic) {
    fs::create_symlink(target, at);
  } else {
    fs::create_hard_link(target, at);
  }
}

// A link at a name a split writes, to a file that must survive it.
struct SplitLinkRow {
  const char* at;  // appended to the source's name
  Link kind;
  bool to_source;  // else to an unrelated file
  bool refused;    // the name is the source itself
};

TEST(LinkTest, SplitWritesThroughNoLinkAndRefusesTheSourcesOwnNames) {
  const SplitLinkRow rows[] = {
      {".INDEX", Link::kSymbolic, false, false},
      {".INDEX", Link::kHard, false, false},
      {".PART_1", Link::kSymbolic, false, false},
      {".PART_2", Link::kHard, false, false},
      {".PART_1.karve-partial", Link::kSymbolic, false, false},
      {".INDEX.karve-partial", Link::kHard, false, false},
      {".INDEX", Link::kSymbolic, true, false},
      {".PART_4", Link::kSymbolic, true, false},
      {".INDEX", Link::kHard, true, true},
      {".PART_2", Link::kHard, true, true},
      {".PART_3.karve-partial", Link::kHard, true, true},
      {".INDEX.karve-partial", Link::kHard, true, true},
  };
  for (const SplitLinkRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.at << (r.kind == Link::kHard ? " hard" : " symbolic")
                                      << (r.to_source ? " to the source" : " to another file"));
    TempDir dir;
    const auto file = dir / "src";
    const auto victim = dir / "victim";
    WritePatternFile(file, kSize);
    WriteFile(victim, kVictim);
    const fs::path at = file.string() + r.at;
    Plant(r.kind, r.to_source ? file : victim, at);
    const auto names = NamesIn(dir.path());

    RecordingOwner owner;
    const int result = SplitFile(owner, PlanFor(file, kMiB));
    EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, kSize)));
    EXPECT_EQ(ReadFile(victim), kVictim);
    if (r.refused) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(owner.messages, Messages{Code(platform::ErrorSameFile())});
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].path(), at);
      // Nothing written, the planted link included.
      EXPECT_EQ(NamesIn(dir.path()), names);
      EXPECT_TRUE(fs::equivalent(at, file));
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(owner.messages, Messages{"Karve OK."});
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
    // Every name the split made is a file of its own now.
    for (int n = 1; n <= 4; ++n) {
      const auto part = PartPathFor(file, n);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(part))) << part;
      EXPECT_TRUE(SameBytes(ReadFile(part), PatternBytes((n - 1) * kMiB, n < 4 ? kMiB : 5)));
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(IndexPathFor(file))));
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    EXPECT_EQ(info.ullBlockSize, kMiB);
  }
}

// A link at the name a revert writes.
struct RevertLinkRow {
  const char* at;  // appended to the rebuilt file's name
  Link kind;
  const char* target;  // "victim", "index" or "part"
  bool refused;
};

TEST(LinkTest, RevertReplacesALinkAtTheOutputAndRefusesTheInputsOwnNames) {
  const RevertLinkRow rows[] = {
      {"", Link::kSymbolic, "victim", false},
      {"", Link::kHard, "victim", false},
      {"", Link::kSymbolic, "index", false},
      {"", Link::kSymbolic, "part", false},
      {".karve-partial", Link::kSymbolic, "victim", false},
      {".karve-partial", Link::kHard, "victim", false},
      {".karve-partial", Link::kSymbolic, "part", false},
      {"", Link::kHard, "index", true},
      {"", Link::kHard, "part", true},
      {".karve-partial", Link::kHard, "index", true},
      {".karve-partial", Link::kHard, "part", true},
  };
  for (const RevertLinkRow& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << '"' << r.at << '"' << (r.kind == Link::kHard ? " hard to " : " symbolic to ")
                 << r.target);
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, kSize);
    RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, PlanFor(file, kMiB)), 1);
    fs::remove(file);
    const auto victim = dir / "victim";
    WriteFile(victim, kVictim);
    const auto index = ReadFile(IndexPathFor(file));
    const fs::path target = std::string(r.target) == "victim"  ? victim
                            : std::string(r.target) == "index" ? IndexPathFor(file)
                                                               : PartPathFor(file, 2);
    const auto target_bytes = ReadFile(target);
    const fs::path at = file.string() + r.at;
    Plant(r.kind, target, at);
    const auto names = NamesIn(dir.path());

    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    RecordingOwner owner;
    const int result = RevertFile(owner, info, sums);
    EXPECT_EQ(ReadFile(target), target_bytes);
    EXPECT_EQ(ReadFile(IndexPathFor(file)), index);
    if (r.refused) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(owner.messages, Messages{Code(platform::ErrorSameFile())});
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].path(), at);
      EXPECT_EQ(NamesIn(dir.path()), names);
      continue;
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(owner.messages, Messages{"Revert OK."});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_FALSE(fs::equivalent(file, target));
    EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, kSize)));
    EXPECT_TRUE(NoTemporaryFiles(dir.path()));
  }
}

// A part rewritten after its check, keeping its size, while the reader
// already has bytes of it: the run ends naming the part, not with an OK.
TEST(StreamRevertTest, APartThatChangesWhileItIsSentEndsTheRunNamingIt) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 13 * kMiB);  // a part of 12 MiB, past what is held in memory
  RecordingOwner split;
  ASSERT_EQ(SplitFile(split, PlanFor(file, 12 * kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{false}),
            1);
  SplitInfo plan;
  IndexChecksums plan_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &plan, &plan_sums, karve::platform::SystemFileServices())
          .ok());
  // Once the first window has gone out, a byte of the next one changes.
  class Flipper : public ProgressObserver {
   public:
    explicit Flipper(std::filesystem::path part) : part_(std::move(part)) {}
    bool OnProgress(std::uint64_t done, std::uint64_t) override {
      if (done != 0 && !flipped_) {
        std::fstream f(part_, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(11 * kMiB);
        f.put('\x5a');
        flipped_ = true;
      }
      return true;
    }

   private:
    std::filesystem::path part_;
    bool flipped_ = false;
  } flipper(PartPathFor(file, 1));
  RecordingOwner owner;
  const int result = WithStandardOutput(dir / "sent", [&] {
    return RevertToStream(owner, plan, plan_sums, &flipper, platform::SystemFileServices());
  });
  EXPECT_EQ(result, 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path(), PartPathFor(file, 1));
  EXPECT_EQ(owner.failures[0].code(), platform::ErrorChanged());
}

// The rebuilt file may land on no file of the set, by identity or, where a
// file system ignores case, by a name that differs only in case; nor may a
// split write a name its source has in another case.
TEST(SetNamesTest, NoOutputLandsOnAFileOfTheSet) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  RecordingOwner split;
  ASSERT_EQ(SplitFile(split, PlanFor(file, kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{false, RecoveryAvailable() ? 1u : 0u}),
            1);
  SplitInfo plan;
  IndexChecksums plan_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &plan, &plan_sums, karve::platform::SystemFileServices())
          .ok());
  std::vector<std::filesystem::path> outputs{dir / "f.part_2", dir / "f.Index"};
  if (RecoveryAvailable()) outputs.push_back(RecoveryPathFor(file, 1));
  for (const auto& output : outputs) {
    SCOPED_TRACE(output.filename().string());
    const auto before = NamesIn(dir.path());
    RecordingOwner owner;
    EXPECT_EQ(RevertFile(owner, plan, plan_sums, nullptr, platform::SystemFileServices(), output,
                         RevertOptions{false}),
              0);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), platform::ErrorSameFile());
    EXPECT_EQ(NamesIn(dir.path()), before);
  }
  // Standard output opened on a part, as `-o - 1<>f.PART_2` opens it.
  const auto part_2 = ReadFile(PartPathFor(file, 2));
  std::fflush(stdout);
  const int part_fd = ::open(PartPathFor(file, 2).c_str(), O_RDWR | O_CLOEXEC);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(part_fd, STDOUT_FILENO);
  RecordingOwner streamed;
  const int result =
      RevertToStream(streamed, plan, plan_sums, nullptr, platform::SystemFileServices());
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(part_fd);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(streamed.failures.size(), 1u);
  EXPECT_EQ(streamed.failures[0].code(), platform::ErrorSameFile());
  EXPECT_EQ(ReadFile(PartPathFor(file, 2)), part_2);

  // A source named like a part of the set it makes, in another case.
  const auto source = dir / "x.part_1";
  WritePatternFile(source, 2 * kMiB);
  SplitInfo other = PlanFor(source, kMiB);
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, other, nullptr, platform::SystemFileServices(), dir / "x",
                      SplitOptions{false}),
            0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), platform::ErrorSameFile());
  EXPECT_FALSE(std::filesystem::exists(dir / "x.PART_1"));
}

TEST(FifoTest, FifoWhereAFileIsReadIsRefusedAtOnce) {
  // No writer ever comes: any open or read that waited would wait for ever.
  TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int not_a_file = platform::ErrorNotRegularFile();

  SplitInfo measured;
  const Status q = QuerySplitInfo(fifo, &measured, platform::SystemFileServices());
  EXPECT_FALSE(q.ok());
  EXPECT_EQ(q.code(), not_a_file);

  RecordingOwner split_owner;
  EXPECT_EQ(SplitFile(split_owner, SplitInfo{kSize, kMiB, 4, fifo}), 0);
  EXPECT_EQ(split_owner.messages, Messages{Code(not_a_file)});
  EXPECT_EQ(NamesIn(dir.path()), std::vector<std::string>{"pipe"});

  SplitInfo from_fifo;
  IndexChecksums from_fifo_sums;
  const Status read =
      ReadIndexFile(fifo, &from_fifo, &from_fifo_sums, karve::platform::SystemFileServices());
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.code(), not_a_file);
  // The code is EINVAL, as damaged data's is: the cause tells them apart.
  EXPECT_TRUE(read.IsNotRegularFile());
  EXPECT_FALSE(read.IsDamaged());
}

#ifdef KARVE_HAVE_RECOVERY
// A copy of the index in the recovery files never replaces a FIFO or a
// device at the index's name: those are the user's, not a lost index.
TEST(FifoTest, AnIndexCopyIsNeverRestoredOverAFifo) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, kSize);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB), nullptr, platform::SystemFileServices(), {},
                      SplitOptions{false, 2}),
            1);
  fs::remove(IndexPathFor(file));
  ASSERT_EQ(::mkfifo(IndexPathFor(file).c_str(), 0600), 0);
  std::filesystem::path from;
  const Status s = RestoreIndex(platform::SystemFileServices(), IndexPathFor(file),
                                RepairSetOptions{false}, &from);
  EXPECT_TRUE(s.IsNotRegularFile()) << s.what();
  EXPECT_EQ(s.path(), IndexPathFor(file));
  EXPECT_TRUE(from.empty());
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(IndexPathFor(file))));
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}
#endif

// A split started from a folder that was removed meanwhile cannot make its
// relative names whole: it fails with that cause, about the folder's file,
// and never as a thread that could not start.
TEST(RemovedFolderTest, ASplitFromARemovedFolderSaysWhatFailed) {
  TempDir dir;
  const fs::path gone = dir / "gone";
  fs::create_directory(gone);
  WritePatternFile(gone / "f", kSize);
  const fs::path was = fs::current_path();
  ASSERT_EQ(::chdir(gone.c_str()), 0);
  fs::remove_all(gone);
  RecordingOwner owner;
  const int result = SplitFile(owner, SplitInfo{kSize, kMiB, 4, "f"});
  ASSERT_EQ(::chdir(was.c_str()), 0);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), ENOENT);
  EXPECT_EQ(owner.failures[0].what(), "a file system call failed during the split");
  EXPECT_EQ(owner.messages, Messages{Code(ENOENT)});
}

// A set named by a bare file name lives in the current folder: a failed sync
// of that folder names it ".", not an empty name that says nothing.
TEST(CurrentFolderTest, AFailedFolderSyncNamesTheCurrentFolder) {
  TempDir dir;
  WritePatternFile(dir / "f", kSize);
  const fs::path was = fs::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  RecordingOwner split_owner;
  {
    FaultyFileServices faulty;
    faulty.FailNth(Call::kSyncFolder, 1, EIO);
    SplitFile(split_owner, SplitInfo{kSize, kMiB, 4, "f"}, nullptr, faulty);
  }
  RecordingOwner revert_owner;
  {
    RecordingOwner ok;
    SplitFile(ok, SplitInfo{kSize, kMiB, 4, "f"});
    SplitInfo info;
    IndexChecksums sums;
    ReadIndexFile("f.INDEX", &info, &sums, karve::platform::SystemFileServices());
    FaultyFileServices faulty;
    faulty.FailNth(Call::kSyncFolder, 1, EIO);
    RevertFile(revert_owner, info, sums, nullptr, faulty, "g");
  }
  ASSERT_EQ(::chdir(was.c_str()), 0);
  for (const RecordingOwner* owner : {&split_owner, &revert_owner}) {
    ASSERT_EQ(owner->failures.size(), 1u);
    EXPECT_EQ(owner->failures[0].code(), EIO);
    EXPECT_EQ(owner->failures[0].path(), fs::path("."));
    EXPECT_EQ(owner->failures[0].what(), "cannot write the folder to the disk");
  }
}

TEST(FifoTest, FifoAsAPartIsNamedAtOnceAndTheOutputKept) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, kSize);
  RecordingOwner split_owner;
  ASSERT_EQ(SplitFile(split_owner, PlanFor(file, kMiB)), 1);
  WriteFile(file, kVictim);
  fs::remove(PartPathFor(file, 2));
  ASSERT_EQ(::mkfifo(PartPathFor(file, 2).c_str(), 0600), 0);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());

  PartCheck check;
  ASSERT_TRUE(
      CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].number, 2);
  EXPECT_EQ(check.problems[0].state, PartState::kMissing);
  EXPECT_EQ(check.problems[0].code, platform::ErrorNotRegularFile());

  RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, info, sums), 0);
  EXPECT_EQ(owner.messages, Messages{Code(platform::ErrorNotRegularFile())});
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].path(), PartPathFor(file, 2));
  EXPECT_EQ(ReadFile(file), kVictim);
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

TEST(FifoTest, FifoAtANameToWriteIsReplaced) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, kSize);
  for (const auto& name : {PartPathFor(file, 1), IndexPathFor(file)})
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
  EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(file, 1)), PatternBytes(0, kMiB)));
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(TemporaryPathFor(file).c_str(), 0600), 0);
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(RevertFile(owner, info, sums), 1);
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, kSize)));
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

// Sets the umask for one scope.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PermissionTest, PartsAndIndexTakeTheSourcesBitsTheRebuiltFileTheIndexs) {
  struct Row {
    mode_t source, mask, parts;
  };
  const Row rows[] = {
      {0600, 022, 0600},                                         // private stays private
      {0644, 022, 0644}, {0666, 022, 0644},                      // the umask applies
      {0755, 022, 0755}, {0640, 077, 0600}, {04755, 022, 0755},  // set-id bits never pass on
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::oct << r.source << " umask " << r.mask);
    Umask mask(r.mask);
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, kSize);
    ASSERT_EQ(::chmod(file.c_str(), r.source), 0);
    RecordingOwner owner;
    ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
    for (int n = 1; n <= 4; ++n) EXPECT_EQ(ModeOf(PartPathFor(file, n)), r.parts) << n;
    EXPECT_EQ(ModeOf(IndexPathFor(file)), r.parts);

    // The rebuilt file: the index's bits, not those of a file it replaces.
    ASSERT_EQ(::chmod(IndexPathFor(file).c_str(), 0604), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    ASSERT_EQ(RevertFile(owner, info, sums), 1);
    EXPECT_EQ(ModeOf(file), 0604 & ~r.mask);
    EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, kSize)));
  }
}

// A tmpfs of a given size at a folder, unmounted on every way out.
class SmallDisk {
 public:
  SmallDisk(const fs::path& at, std::uint64_t bytes) : at_(at) {
    fs::create_directory(at);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("karve-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
    error_ = errno;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  int error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

std::uint64_t FreeBytes(const fs::path& p) { return fs::space(p).available; }

TEST(FullDiskTest, RevertOntoAFullDiskKeepsTheOldFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk takes root";
  // The new file does not fit beside the old one (8 MiB), whether or not it
  // would fit alone: the old one is kept until the new one is whole.
  struct Row {
    std::uint64_t size, old_size;
  };
  for (const Row r : {Row{12 * kMiB, kMiB}, Row{5 * kMiB, 4 * kMiB}}) {
    SCOPED_TRACE(r.size);
    TempDir dir;
    const auto file = dir / "f";
    WritePatternFile(file, r.size);
    RecordingOwner split_owner;
    ASSERT_EQ(SplitFile(split_owner, PlanFor(file, kMiB)), 1);
    SmallDisk disk(dir / "small", 8 * kMiB);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk.error());
    const auto output = dir / "small" / "out";
    const auto old = std::vector<char>(r.old_size, 'o');
    WriteFile(output, old);
    const std::uint64_t free_before = FreeBytes(dir / "small");

    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(file), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    RecordingOwner owner;
    EXPECT_EQ(RevertFile(owner, info, sums, nullptr, platform::SystemFileServices(), output), 0);
    EXPECT_EQ(owner.messages, Messages{Code(ENOSPC)});
    EXPECT_TRUE(ReadFile(output) == old) << "the old file changed";
    EXPECT_EQ(NamesIn(dir / "small"), std::vector<std::string>{"out"});
    EXPECT_EQ(FreeBytes(dir / "small"), free_before);
  }
}

TEST(FullDiskTest, SplitOntoAFullDiskLeavesNoIndexAndNoTemporaryFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk takes root";
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 12 * kMiB);
  SmallDisk disk(dir / "small", 8 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk.error());
  for (const std::uint64_t block : {kMiB, 12 * kMiB}) {
    SCOPED_TRACE(block);
    RecordingOwner owner;
    EXPECT_EQ(SplitFile(owner, PlanFor(file, block), nullptr, platform::SystemFileServices(),
                        dir / "small" / "f"),
              0);
    ASSERT_EQ(owner.failures.size(), 1u);
    EXPECT_EQ(owner.failures[0].code(), ENOSPC);
    EXPECT_FALSE(fs::exists(dir / "small" / "f.INDEX"));
    EXPECT_TRUE(NoTemporaryFiles(dir / "small"));
    // Only whole parts, without an index, may stay.
    for (const auto& name : NamesIn(dir / "small")) {
      const int n = std::stoi(name.substr(name.find("PART_") + 5));
      EXPECT_TRUE(SameBytes(ReadFile(dir / "small" / name), PatternBytes((n - 1) * block, block)))
          << name;
    }
    for (const auto& name : NamesIn(dir / "small")) fs::remove(dir / "small" / name);
  }
}

// A re-split needs room for the new set beside the old one: on disks of
// several sizes it either commits the new set whole or leaves the old one
// standing, never a mix, and never a temporary file.
TEST(FullDiskTest, AReSplitOnASmallDiskLeavesTheOldSetOrTheNewOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk takes root";
  TempDir dir;
  const auto old_file = dir / "old";
  const auto new_file = dir / "new";
  WritePatternFile(old_file, 3 * kMiB + 7);
  WritePatternFile(new_file, 5 * kMiB + 3);
  const auto old_bytes = ReadFile(old_file);
  auto new_bytes = ReadFile(new_file);
  new_bytes[0] ^= 1;  // not the old file's bytes at any offset
  WriteFile(new_file, new_bytes);
  for (const std::uint64_t size : {4 * kMiB, 6 * kMiB, 8 * kMiB, 9 * kMiB, 12 * kMiB}) {
    SCOPED_TRACE(size);
    SmallDisk disk(dir / "small", size);
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk.error());
    const auto base = dir / "small" / "set";
    RecordingOwner first;
    if (SplitFile(first, PlanFor(old_file, kMiB), nullptr, platform::SystemFileServices(), base) !=
        1) {
      EXPECT_TRUE(NoTemporaryFiles(dir / "small"));
      continue;  // not even the old set fits
    }
    RecordingOwner owner;
    const int result =
        SplitFile(owner, PlanFor(new_file, kMiB), nullptr, platform::SystemFileServices(), base);
    EXPECT_TRUE(NoTemporaryFiles(dir / "small"));
    if (result == 0) {
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), ENOSPC);
    }
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(
        ReadIndexFile(IndexPathFor(base), &info, &sums, karve::platform::SystemFileServices())
            .ok());
    const auto out = dir / "out";
    RecordingOwner reverted;
    ASSERT_EQ(RevertFile(reverted, info, sums, nullptr, platform::SystemFileServices(), out), 1);
    EXPECT_TRUE(SameBytes(ReadFile(out), result == 1 ? new_bytes : old_bytes));
    fs::remove(out);
  }
}

// A repair on a disk with no room for the rebuilt part leaves the set as it
// was and nothing beside it.
TEST(FullDiskTest, ARepairOnAFullDiskChangesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small disk takes root";
  if (!RecoveryAvailable()) GTEST_SKIP() << "a build without the recovery coder";
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB + 7);
  SmallDisk disk(dir / "small", 8 * kMiB);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(disk.error());
  const auto base = dir / "small" / "f";
  RecordingOwner split;
  ASSERT_EQ(SplitFile(split, PlanFor(file, kMiB), nullptr, platform::SystemFileServices(), base,
                      SplitOptions{.recovery = 1, .around_cache_from = 0}),
            1);
  fs::remove(PartPathFor(base, 2));
  // What is left free is less than a part.
  WriteFile(dir / "small" / "filler", std::vector<char>(FreeBytes(dir / "small") - kMiB / 2, 'x'));
  const auto before = NamesIn(dir / "small");
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(base), &info, &sums, karve::platform::SystemFileServices()).ok());
  PartCheck parts;
  RecoveryCheck recovery;
  ASSERT_TRUE(
      CheckParts(info, sums, true, &parts, nullptr, karve::platform::SystemFileServices()).ok());
  ASSERT_TRUE(CheckRecoveryFiles(info, sums, true, &recovery, nullptr,
                                 karve::platform::SystemFileServices())
                  .ok());
  std::vector<fs::path> rebuilt;
  const Status s = RepairSet(info, sums, parts, recovery, nullptr, platform::SystemFileServices(),
                             RepairSetOptions{true}, &rebuilt);
  EXPECT_EQ(s.code(), ENOSPC) << s.what();
  EXPECT_TRUE(rebuilt.empty());
  EXPECT_EQ(NamesIn(dir / "small"), before);
}

}  // namespace
}  // namespace karve
