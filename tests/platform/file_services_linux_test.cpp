// What the Linux services promise beyond reading and mapping: temporary
// names that are never written through and keep a second run out, only
// regular files opened, the identity of names, stamps that tell times apart
// at any date, and the kernel copy with its fallback to views.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_services.h"
#include "platform/linux/linux_file_services.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"

namespace karve::platform {
namespace {

using karve::testing::Call;
using karve::testing::FaultyFileServices;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

// Drives the system file services against real files, links and pipes in a temporary folder, using
// POSIX and std::filesystem calls to set up each state and often to check the result independently
// of the services. The fixture tests share one services object, and where a call must fail they
// read LastError right after it, before another service call can replace the code. Handles mostly
// sit in ScopedFile, so a test that stops early still gives them back. The plain tests at the end
// need no fixture, since they check free functions: error texts, and the comparison of two files'
// disk runs.
class PosixServicesTest : public ::testing::Test {
 protected:
  // A reference to the services the process uses, not a fresh object, so process-wide state that a
  // test changes, such as the umask or the open file limit, has to be put back.
  FileServices& fs = SystemFileServices();
  TempDir dir;
};

TEST_F(PosixServicesTest, OnlyRegularFilesOpenAndNothingBlocks) {
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without a writer a blocking open would wait for ever.
  EXPECT_FALSE(fs.OpenForRead(fifo).valid());
  EXPECT_EQ(fs.LastError(), ErrorNotRegularFile());
  EXPECT_FALSE(fs.OpenForRead("/dev/null").valid());
  EXPECT_EQ(fs.LastError(), ErrorNotRegularFile());
  // A folder keeps the system's own code, EISDIR, while the pipe and the device share the
  // services' own code.
  EXPECT_FALSE(fs.OpenForRead(dir.path()).valid());
  EXPECT_EQ(fs.LastError(), EISDIR);
}

TEST_F(PosixServicesTest, TemporaryNameHeldByALiveRunIsBusy) {
  const auto name = dir / "x.karve-partial";
  ScopedFile first(fs, fs.CreateTemporary(name, 0600));
  ASSERT_TRUE(first.valid());
  EXPECT_FALSE(fs.CreateTemporary(name, 0600).valid());
  EXPECT_EQ(fs.LastError(), ErrorBusy());
  // Once the holder lets go, what it left is a leftover and is replaced.
  ASSERT_TRUE(fs.Write(first.get(), "old", 3));
  first.Reset();
  ScopedFile second(fs, fs.CreateTemporary(name, 0600));
  ASSERT_TRUE(second.valid());
  // Starts at 1 so that the 0 expected below can only have come from GetSize; the three bytes of
  // "old" would show as 3.
  std::uint64_t size = 1;
  ASSERT_TRUE(fs.GetSize(second.get(), &size));
  EXPECT_EQ(size, 0u);
}

// A set's lock dies with its holder: the file a killed holder leaves is no
// obstacle.
TEST_F(PosixServicesTest, ASetLockDiesWithItsHolder) {
  const auto lock = dir / "f.karve-lock";
  // Empties the stdio buffers before the fork, so the child holds no copy of pending output that
  // could be written twice.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  // _exit ends the child without running destructors or the rest of the test run, so the folder
  // stays for the parent and UnlockSet is not called. The exit code carries the result back: 0 if
  // the lock was taken.
  if (pid == 0) ::_exit(fs.LockSet(lock, false).valid() ? 0 : 1);  // held until the end
  int status = 0;
  // The child must be gone before the parent tries the lock, or the two would compete for it.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(lock));
  // A bare handle, not a ScopedFile: a set lock is given back through UnlockSet, which takes the
  // path as well.
  const FileHandle after = fs.LockSet(lock, false);
  EXPECT_TRUE(after.valid());
  fs.UnlockSet(after, lock);
}

// Whatever stands at a temporary name, only the name goes.
TEST_F(PosixServicesTest, TemporaryNameNeverWritesThroughWhatStandsThere) {
  const auto target = dir / "precious";
  WritePatternFile(target, 100);
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
  };
  const Case cases[] = {
      {"symbolic link", [&](const auto& p) { std::filesystem::create_symlink(target, p); }},
      {"dangling link",
       [&](const auto& p) { std::filesystem::create_symlink(dir / "nowhere", p); }},
      {"hard link", [&](const auto& p) { std::filesystem::create_hard_link(target, p); }},
      {"fifo", [&](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = dir / (std::string(c.what) + ".karve-partial");
    c.plant(name);
    ScopedFile file(fs, fs.CreateTemporary(name, 0600));
    ASSERT_TRUE(file.valid()) << ErrorText(fs.LastError());
    ASSERT_TRUE(fs.Write(file.get(), "new", 3));
    // symlink_status looks at the name itself; a plain status would follow a link that had
    // survived and report a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(name)));
    // Catches a write through the symbolic or hard link, which would change the 100 pattern bytes.
    EXPECT_TRUE(SameBytes(ReadFile(target), PatternBytes(0, 100)));
    // Creating through the dangling link would have made its target appear.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  }
}

TEST_F(PosixServicesTest, TemporaryFilesTakeThePermissionBitsGivenLessTheUmask) {
  // The umask belongs to the whole process. Fixing it at 022 makes the expected bits the same
  // wherever the test runs.
  const mode_t old_mask = ::umask(022);
  for (const std::uint32_t bits : {0600u, 0640u, 0666u, 04755u}) {
    const auto name = dir / ("p" + std::to_string(bits));
    ScopedFile file(fs, fs.CreateTemporary(name, bits));
    ASSERT_TRUE(file.valid());
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // Masking with 07777 keeps the set-user-ID bit visible, so the test fails if it gets through:
    // 04755 must come out as 0755. The umask takes the group and other write bits, so 0666 becomes
    // 0644, while 0600 and 0640 stay as they are.
    EXPECT_EQ(st.st_mode & 07777, (bits & 0777) & ~022u) << std::oct << bits;
    std::uint32_t got = 0;
    ASSERT_TRUE(fs.GetPermissions(file.get(), &got));
    EXPECT_EQ(got, (bits & 0777) & ~022u);
  }
  ::umask(old_mask);
}

TEST_F(PosixServicesTest, RenameReplacesALinkInsteadOfFollowingIt) {
  const auto target = dir / "target";
  WritePatternFile(target, 10);
  const auto link = dir / "link";
  std::filesystem::create_symlink(target, link);
  WriteFile(dir / "new", {'n'});
  ASSERT_TRUE(fs.Rename(dir / "new", link));
  EXPECT_EQ(ReadFile(link), std::vector<char>{'n'});
  EXPECT_TRUE(SameBytes(ReadFile(target), PatternBytes(0, 10)));
}

TEST_F(PosixServicesTest, PathIdsTellHardLinksAndNotTheirLinks) {
  WritePatternFile(dir / "a", 1);
  std::filesystem::create_hard_link(dir / "a", dir / "hard");
  std::filesystem::create_symlink(dir / "a", dir / "soft");
  FileId a, hard, soft;
  ASSERT_TRUE(fs.GetPathId(dir / "a", &a));
  ASSERT_TRUE(fs.GetPathId(dir / "hard", &hard));
  ASSERT_TRUE(fs.GetPathId(dir / "soft", &soft));
  EXPECT_EQ(a, hard);
  EXPECT_NE(a, soft);
  // Opening follows the link, so the handle has the identity of "a" although the path "soft" has
  // its own.
  ScopedFile open(fs, fs.OpenForRead(dir / "soft"));
  FileId through;
  ASSERT_TRUE(fs.GetFileId(open.get(), &through));
  EXPECT_EQ(through, a);
  EXPECT_FALSE(fs.GetPathId(dir / "none", &a));
  EXPECT_EQ(fs.LastError(), ErrorFileNotFound());
}

TEST_F(PosixServicesTest, PathKindsFollowAFinalLinkOnlyWhenAsked) {
  WriteFile(dir / "f", {'x'});
  std::filesystem::create_directory(dir / "d");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "f", dir / "to_file");
  std::filesystem::create_directory_symlink(dir / "d", dir / "to_folder");
  std::filesystem::create_symlink(dir / "fifo", dir / "to_fifo");
  std::filesystem::create_symlink(dir / "nope", dir / "dangling");
  const struct {
    std::filesystem::path path;
    FileKind followed, itself;
  } cases[] = {
      {dir / "fifo", FileKind::kFifo, FileKind::kFifo},
      {"/dev/null", FileKind::kCharacterDevice, FileKind::kCharacterDevice},
      {dir / "to_file", FileKind::kRegular, FileKind::kLink},
      {dir / "to_folder", FileKind::kFolder, FileKind::kLink},
      {dir / "to_fifo", FileKind::kFifo, FileKind::kLink},
      {dir / "dangling", FileKind::kMissing, FileKind::kLink},
      {dir / "f" / "x", FileKind::kMissing, FileKind::kMissing},  // under a file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // No row expects kOther, so an output left unwritten fails the comparison.
    FileKind followed = FileKind::kOther, itself = FileKind::kOther;
    // A missing name is an answer and not a failure: the call returns true and gives kMissing,
    // even where a parent in the path is a file.
    ASSERT_TRUE(fs.GetPathKind(c.path, FollowLink::kYes, &followed));
    ASSERT_TRUE(fs.GetPathKind(c.path, FollowLink::kNo, &itself));
    EXPECT_EQ(followed, c.followed);
    EXPECT_EQ(itself, c.itself);
  }
  // A loop of links cannot be told: a failure with the system's code, not
  // a name that is missing.
  std::filesystem::create_symlink(dir / "b", dir / "a");
  std::filesystem::create_symlink(dir / "a", dir / "b");
  FileKind kind;
  EXPECT_FALSE(fs.GetPathKind(dir / "a", FollowLink::kYes, &kind));
  EXPECT_EQ(fs.LastError(), ELOOP);
  // Without following, only the entry "a" itself is looked at, so the loop does not matter.
  ASSERT_TRUE(fs.GetPathKind(dir / "a", FollowLink::kNo, &kind));
  EXPECT_EQ(kind, FileKind::kLink);
}

TEST_F(PosixServicesTest, TheBudgetOnlyReadsTheLimitThatStartUpRaised) {
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // With a hard limit of at least 512, the soft limit of 256 set below is certain to have room to
  // rise, so raising it shows.
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 512) GTEST_SKIP() << "a low hard limit";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // The budget is the soft limit less 128 held back, here 128.
  EXPECT_EQ(fs.OpenFileBudget(), 256u - 128u);
  rlimit now;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 256u) << "asking for the budget changed the limit";
  RaiseOpenFileLimit();
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  // The soft limit rises to the hard one but not above 65536. A hard limit of 4096 gives 4096 and
  // a budget of 3968; an unlimited one compares as the largest value and gives 65536.
  const rlim_t most = std::min<rlim_t>(saved.rlim_max, 65536);
  EXPECT_EQ(now.rlim_cur, most);
  EXPECT_EQ(fs.OpenFileBudget(), most - 128);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
}

TEST_F(PosixServicesTest, ListFolderGivesNamesOnly) {
  WritePatternFile(dir / "one", 1);
  std::filesystem::create_directory(dir / "two");
  std::vector<std::filesystem::path> names;
  ASSERT_TRUE(fs.ListFolder(dir.path(), &names));
  // Folder entries come in no promised order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::filesystem::path>{"one", "two"}));
}

TEST_F(PosixServicesTest, ReadAtPastTheEndIsAShortFile) {
  WritePatternFile(dir / "f", 100);
  ScopedFile file(fs, fs.OpenForRead(dir / "f"));
  char buf[50];
  // Bytes 50 to 99: a read that ends exactly at the end of the file still succeeds.
  ASSERT_TRUE(fs.ReadAt(file.get(), 50, buf, 50));
  EXPECT_EQ(0, std::memcmp(buf, PatternBytes(50, 50).data(), 50));
  // This one would end at 110. The 40 bytes that exist do not count as a success.
  EXPECT_FALSE(fs.ReadAt(file.get(), 60, buf, 50));
  EXPECT_EQ(fs.LastError(), ErrorShortFile());
}

// A stamp tells times apart to the nanosecond, a file's time past 2262 too
// (where nanoseconds since 1970 no longer fit in 64 bits) and one before 1970.
TEST_F(PosixServicesTest, AStampSeesATimeMoveByOneNanosecondAtAnyDate) {
  WritePatternFile(dir / "f", 100);
  ScopedFile file(fs, fs.OpenForRead(dir / "f"));
  for (const std::time_t seconds :
       {std::time_t{1800000000}, std::time_t{10413792000}, std::time_t{-86400}}) {
    SCOPED_TRACE(seconds);
    FileStamp stamps[2];
    for (long nanoseconds : {0L, 1L}) {
      // UTIME_OMIT leaves the access time alone; only the modification time is set.
      const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0) << std::strerror(errno);
      // The nanosecond value doubles as the index, so stamps[0] and stamps[1] lie one nanosecond
      // apart.
      ASSERT_TRUE(fs.GetStamp(file.get(), &stamps[nanoseconds]));
    }
    EXPECT_EQ(stamps[1].modified - stamps[0].modified, 1);
    EXPECT_EQ(stamps[1].size, 100u);
  }
}

// A code's text is the caller's own: no later call, on this thread or
// another, rewrites it, and the texts are the C library's.
TEST(ErrorTextTest, EachTextIsTheCallersOwnAndTheLibrarys) {
  const std::string known(ErrorText(ENOENT));
  EXPECT_EQ(known, "No such file or directory");
  const auto first = ErrorText(123456);
  // Both texts are fetched before either is compared; with one shared buffer, first would now read
  // as 654321.
  const auto second = ErrorText(654321);
  EXPECT_EQ(std::string(first), "Unknown error 123456");
  EXPECT_EQ(std::string(second), "Unknown error 654321");

  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      // Each thread asks for a code of its own, 200000 to 200003, so a text leaking from another
      // thread is a mismatch.
      const int code = 200000 + t;
      const std::string want = "Unknown error " + std::to_string(code);
      for (int i = 0; i < 2000; ++i) {
        // Each thread counts in its own element, so no lock is needed, and the counts are read
        // only after the joins.
        if (std::string(ErrorText(code)) != want) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// Runs of two files compared byte by byte, wherever either list splits.
TEST(SameDiskBytesTest, EveryByteAtTheSameAddressWhereverTheRunsSplit) {
  using Runs = std::vector<Extent>;
  // Each run lists file offset, disk address and length. In the first row, offset 20 of a run at
  // 1000 lies at 1020, which is where the other file's offset 0 lies, so the 50 bytes are the
  // same.
  struct Row {
    const char* what;
    Runs from;
    std::uint64_t from_offset;
    Runs to;
    std::uint64_t to_offset, length;
    bool same;
  };
  // In "starting inside runs", offset 60 gives 1060, and offset 10 of the other file starts its
  // second run, also at 1060; the run at 5000 lies before the range and has no say. In the hole
  // row, bytes 30 to 39 have no run on one side, which is enough for false although the addresses
  // agree again from 40.
  const Row rows[] = {
      {"one run each", {{0, 1000, 100}}, 20, {{0, 1020, 50}}, 0, 50, true},
      {"split at other places",
       {{0, 1000, 30}, {30, 2000, 70}},
       0,
       {{100, 1000, 10}, {110, 1010, 20}, {130, 2000, 70}},
       100,
       100,
       true},
      {"one run a byte off",
       {{0, 1000, 30}, {30, 2000, 70}},
       0,
       {{100, 1000, 10}, {110, 1011, 20}, {130, 2000, 70}},
       100,
       100,
       false},
      {"starting inside runs", {{0, 1000, 100}}, 60, {{0, 5000, 10}, {10, 1060, 40}}, 10, 40, true},
      {"a hole where the addresses would agree",
       {{0, 1000, 30}, {40, 1040, 60}},
       0,
       {{0, 1000, 100}},
       0,
       100,
       false},
      {"runs that end short", {{0, 1000, 50}}, 0, {{0, 1000, 100}}, 0, 100, false},
      {"halves swapped", {{0, 1000, 100}}, 0, {{0, 1050, 50}, {50, 1000, 50}}, 0, 100, false},
      {"no runs", {}, 0, {{0, 1000, 100}}, 0, 10, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SameDiskBytes(r.from, r.from_offset, r.to, r.to_offset, r.length), r.same) << r.what;
  }
}

}  // namespace
}  // namespace karve::platform
