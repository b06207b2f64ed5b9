/*
 * Runs the system's file services on files in a temporary folder and checks what the calls return,
 * the error left in LastError and the bytes that end up in the files. The usual path is to open or
 * create a file, make a mapping from its handle, take views of byte ranges and compare them with
 * PatternBytes, which gives the expected content for an offset and a length. Scoped holders keep
 * the handles, and Reset lets one go early. LastError is read straight after the call that failed,
 * before another call can replace it.
 */
#include "platform/file_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "tests/support/error_codes.h"
#include "tests/support/temp_dir.h"

namespace karve::platform {
namespace {

namespace codes = karve::testing::codes;
using karve::testing::CanCutMappedFiles;
using karve::testing::CutMappedFile;
using karve::testing::MakeSparse;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

class FileServicesTest : public ::testing::Test {
 protected:
  FileServices& fs = SystemFileServices();
  // GoogleTest builds a new fixture object for each test, so names used twice, such as "src" or
  // "out", do not meet.
  TempDir dir;
};

TEST_F(FileServicesTest, OpenMissingFileFailsWithNotFound) {
  EXPECT_FALSE(fs.OpenForRead(dir / "nope").valid());
  EXPECT_EQ(fs.LastError(), codes::kNoSuchFile);
  EXPECT_EQ(fs.LastError(), ErrorFileNotFound());
}

TEST_F(FileServicesTest, PathKindsOfAFileAFolderAndNothing) {
  WriteFile(dir / "f", {'x'});
  std::filesystem::create_directory(dir / "d");
  const struct {
    std::filesystem::path path;
    FileKind kind;
  } cases[] = {{dir / "f", FileKind::kRegular},
               {dir / "d", FileKind::kFolder},
               {dir / "nope", FileKind::kMissing},
               {dir / "nope" / "f", FileKind::kMissing}};
  for (const auto& c : cases) {
    // None of the paths is a link, so following or not must give the same kind. A missing path is
    // an answer, not a failure: the call still returns true.
    for (const FollowLink follow : {FollowLink::kYes, FollowLink::kNo}) {
      SCOPED_TRACE(c.path.string());
      // Starts as a kind that no case expects, so a call that succeeds without setting it is
      // noticed.
      FileKind kind = FileKind::kOther;
      ASSERT_TRUE(fs.GetPathKind(c.path, follow, &kind)) << ErrorText(fs.LastError());
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST_F(FileServicesTest, ViewsAtUnalignedOffsetsReadTheRightBytes) {
  const auto path = dir / "src";
  WritePatternFile(path, 3 * 65536 + 100);
  ScopedFile file(fs, fs.OpenForRead(path));
  ASSERT_TRUE(file.valid());
  ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kRead));
  ASSERT_TRUE(map.valid());
  file.Reset();  // the mapping keeps working without the file handle

  struct Case {
    std::uint64_t offset, length;
  };
  // The third offset works out to 1, as 1048576 is 16 * 65536, and its 70000 bytes cross the 65536
  // boundary. The fifth case is the very last byte of the 196708.
  for (const Case c : {Case{0, 10}, Case{1, 4095}, Case{1048577 % 65536, 70000}, Case{65537, 1},
                       Case{3 * 65536 + 99, 1}, Case{4095, 0}}) {
    SCOPED_TRACE(c.offset);
    ScopedView view(fs, fs.MapView(map.get(), c.offset, c.length));
    ASSERT_TRUE(view.valid()) << ErrorText(fs.LastError());
    // Length 0 asks for the rest of the object: from 4095 that is 196708 - 4095 = 192613 bytes.
    const std::size_t expect_len = c.length ? c.length : (3 * 65536 + 100 - c.offset);
    ASSERT_EQ(view.get().size, expect_len);
    const auto want = PatternBytes(c.offset, expect_len);
    EXPECT_EQ(0, std::memcmp(view.data(), want.data(), expect_len));
  }
}

TEST_F(FileServicesTest, ViewMayNotPassTheObjectsEnd) {
  const auto path = dir / "src";
  WritePatternFile(path, 1000);
  ScopedFile file(fs, fs.OpenForRead(path));
  ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kRead));
  // Windows tells a view that would start where the object has no page
  // (past 65536 here) from one that merely runs past its end.
  struct Case {
    std::uint64_t offset, length;
    int code;
  };
  // The first view would end at 1001, one byte too far. The second asks for the rest from offset
  // 1000, where nothing is left, and that fails too instead of giving an empty view.
  for (const Case c :
       {Case{999, 2, codes::kViewPastTheEnd}, Case{1000, 0, codes::kViewPastTheEnd},
        Case{2000, 1, codes::kViewPastTheEnd}, Case{70000, 1, codes::kViewBeyondTheEnd}}) {
    SCOPED_TRACE(c.offset);
    EXPECT_FALSE(fs.MapView(map.get(), c.offset, c.length));
    EXPECT_EQ(fs.LastError(), c.code);
  }
  EXPECT_FALSE(fs.MapView(MappingHandle{}, 0, 1));
}

TEST_F(FileServicesTest, SetLengthThenWriteThroughUnalignedViewsOfAWritableMapping) {
  const auto path = dir / "out";
  constexpr std::uint64_t kSize = 200000;
  ScopedFile file(fs, fs.CreateTemporary(path, kDefaultPermissions));
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(fs.SetLength(file.get(), kSize));
  std::uint64_t size = 0;
  ASSERT_TRUE(fs.GetSize(file.get(), &size));
  EXPECT_EQ(size, kSize);
  ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kReadWrite));
  // The steps start at 0, 70001 and 140002, the last one 59998 bytes long. The two later starts
  // are not multiples of 65536 or of 4096.
  for (std::uint64_t at = 0; at < kSize; at += 70001) {
    const std::uint64_t n = std::min<std::uint64_t>(70001, kSize - at);
    ScopedView view(fs, fs.MapView(map.get(), at, n));
    ASSERT_TRUE(view.valid());
    const auto bytes = PatternBytes(at, n);
    ASSERT_EQ(fs.CopyBetweenViews(view.data(), bytes.data(), n), CopyResult::kOk);
    EXPECT_TRUE(fs.FlushView(view.get()));
  }
  map.Reset();
  file.Reset();
  EXPECT_TRUE(SameBytes(ReadFile(path), PatternBytes(0, kSize)));
}

TEST_F(FileServicesTest, SetLengthGrowsAndCutsToTheExactLength) {
  const auto path = dir / "f";
  ScopedFile file(fs, fs.CreateTemporary(path, kDefaultPermissions));
  std::uint64_t size = 1;
  ASSERT_TRUE(fs.GetSize(file.get(), &size));
  EXPECT_EQ(size, 0u);
  FileId id;
  ASSERT_TRUE(fs.GetFileId(file.get(), &id));
  // Grows the empty file to 3000 bytes, cuts it to 10, then to nothing. The id taken before the
  // loop must hold through each change of length.
  for (const std::uint64_t length : {3000u, 10u, 0u}) {
    ASSERT_TRUE(fs.SetLength(file.get(), length));
    ASSERT_TRUE(fs.GetSize(file.get(), &size));
    EXPECT_EQ(size, length);
    // Both at once, as a set's check asks them.
    FileId same;
    // No length in the list is 1, so the size read just above cannot pass for a fresh answer.
    size = 1;
    ASSERT_TRUE(fs.GetSizeAndId(file.get(), &size, &same));
    EXPECT_EQ(size, length);
    EXPECT_EQ(same, id);
  }
}

TEST_F(FileServicesTest, AnUnbufferedTemporaryTakesWholeUnitsThenItsExactLength) {
  const auto path = dir / "u";
  std::size_t unit = 0;
  ScopedFile file(fs, fs.CreateUnbufferedTemporary(path, kDefaultPermissions, &unit));
  ASSERT_TRUE(file.valid()) << ErrorText(fs.LastError());
  // A valid file with unit 0 is how the call reports that unbuffered writing is not to be had. It
  // must be ruled out first, since 0 would also pass the power of two check below.
  if (unit == 0) GTEST_SKIP() << "this file system takes no unbuffered writes";
  EXPECT_EQ(unit & (unit - 1), 0u) << unit;
  EXPECT_LE(unit, kMaxUnbufferedAlignment);
  // Two whole units and 3 bytes: the last unit written padded, then cut.
  const std::size_t length = 2 * unit + 3;
  const auto want = PatternBytes(0, length);
  // Memory from the aligned operator new[] must go back through the delete that takes the same
  // alignment, which the default deleter does not call.
  struct Free {
    void operator()(std::byte* p) const {
      ::operator delete[](p, std::align_val_t{kMaxUnbufferedAlignment});
    }
  };
  // With a unit of 4096 the length is 8195 and the buffer 12288. Aligning to the maximum suits any
  // smaller power of two, and the address two units in stays a multiple of the unit.
  std::unique_ptr<std::byte, Free> buffer(static_cast<std::byte*>(
      ::operator new[](3 * unit, std::align_val_t{kMaxUnbufferedAlignment})));
  std::memset(buffer.get(), 0, 3 * unit);
  std::memcpy(buffer.get(), want.data(), length);
  EXPECT_TRUE(fs.WriteAt(file.get(), 0, buffer.get(), 2 * unit)) << ErrorText(fs.LastError());
  // Carries 3 bytes of pattern and zeros for the rest, so the file is three units long until
  // SetLength cuts the padding off.
  EXPECT_TRUE(fs.WriteAt(file.get(), 2 * unit, buffer.get() + 2 * unit, unit))
      << ErrorText(fs.LastError());
  EXPECT_TRUE(fs.SetLength(file.get(), length)) << ErrorText(fs.LastError());
  EXPECT_TRUE(fs.SyncData(file.get())) << ErrorText(fs.LastError());
  file.Reset();
  EXPECT_TRUE(SameBytes(ReadFile(path), want));
}

TEST_F(FileServicesTest, SizeAndViewsPastFourGiBOnASparseFile) {
  const auto path = dir / "big";
  constexpr std::uint64_t kSize = (5ull << 30) + 12345;
  {
    ScopedFile file(fs, fs.CreateTemporary(path, kDefaultPermissions));
    ASSERT_TRUE(file.valid());
    // Not SetLength: that reserves all five GiB on the disk.
    MakeSparse(file.get(), kSize);
    ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kReadWrite));
    // The offset is 4294967303, which does not fit in 32 bits; cut to 32 it would be 7.
    ScopedView view(fs, fs.MapView(map.get(), (4ull << 30) + 7, 16));
    ASSERT_TRUE(view.valid());
    // The text is exactly 16 characters, so its ending null is not written.
    std::memcpy(view.data(), "past four gibib.", 16);
  }
  ScopedFile file(fs, fs.OpenForRead(path));
  std::uint64_t size = 0;
  ASSERT_TRUE(fs.GetSize(file.get(), &size));
  EXPECT_EQ(size, kSize);
  ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kRead));
  ScopedView view(fs, fs.MapView(map.get(), (4ull << 30) + 7, 16));
  ASSERT_TRUE(view.valid());
  EXPECT_EQ(0, std::memcmp(view.data(), "past four gibib.", 16));
}

TEST_F(FileServicesTest, CopyFromAPageCutShortFailsWithIoErrorInsteadOfCrashing) {
  if (!CanCutMappedFiles()) GTEST_SKIP() << "this system cannot cut a mapped file";
  const auto path = dir / "shrinks";
  WritePatternFile(path, 1 << 20);
  ScopedFile file(fs, fs.OpenForRead(path));
  ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kRead));
  ScopedView view(fs, fs.MapView(map.get(), 0, 1 << 20));
  ASSERT_TRUE(view.valid());
  CutMappedFile(path, 4096);  // another program cuts the file
  // Ordinary memory, so only the mapped source can fault.
  std::vector<char> dst(1 << 20);
  EXPECT_EQ(fs.CopyBetweenViews(dst.data(), view.data(), dst.size()), CopyResult::kSourceFault);
  EXPECT_EQ(fs.LastError(), ErrorIo());
  // The first page is still there and copies normally afterwards.
  EXPECT_EQ(fs.CopyBetweenViews(dst.data(), view.data(), 4096), CopyResult::kOk);
}

TEST_F(FileServicesTest, CopyIntoAPageCutShortSaysTheDestinationFaulted) {
  if (!CanCutMappedFiles()) GTEST_SKIP() << "this system cannot cut a mapped file";
  const auto path = dir / "out";
  ScopedFile file(fs, fs.CreateTemporary(path, kDefaultPermissions));
  // A new temporary is empty, so it needs its length before there is anything to map.
  ASSERT_TRUE(fs.SetLength(file.get(), 1 << 20));
  ScopedMapping map(fs, fs.CreateMapping(file.get(), MapAccess::kReadWrite));
  ScopedView view(fs, fs.MapView(map.get(), 0, 1 << 20));
  ASSERT_TRUE(view.valid());
  CutMappedFile(path, 4096);
  const std::vector<char> src(1 << 20, 'x');
  EXPECT_EQ(fs.CopyBetweenViews(view.data(), src.data(), src.size()),
            CopyResult::kDestinationFault);
  EXPECT_EQ(fs.LastError(), ErrorIo());
}

TEST_F(FileServicesTest, DeleteAndFolders) {
  const auto path = dir / "gone";
  WritePatternFile(path, 1);
  EXPECT_TRUE(fs.DeleteFile(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(fs.DeleteFile(path));
  EXPECT_EQ(fs.LastError(), codes::kNoSuchFile);
  // A folder is no file to read, and no temporary name can be taken from it.
  EXPECT_FALSE(fs.OpenForRead(dir.path()).valid());
  EXPECT_FALSE(fs.CreateTemporary(dir.path(), kDefaultPermissions).valid());
  EXPECT_EQ(fs.LastError(), codes::kIsAFolder);
}

// A set's lock has one holder at a time; a waiter gets it once the holder
// lets go (even though the holder removed the file it waited on), and a
// clean unlock leaves no file behind.
TEST_F(FileServicesTest, ASetLockHasOneHolderAndAWaiterGetsItNext) {
  const auto lock = dir / "f.karve-lock";
  const FileHandle first = fs.LockSet(lock, false);
  ASSERT_TRUE(first.valid());
  // The second argument says whether to wait. Without waiting, a held lock is refused at once,
  // even to the same process.
  EXPECT_FALSE(fs.LockSet(lock, false).valid());
  EXPECT_EQ(fs.LastError(), ErrorBusy());

  std::atomic<bool> got = false;
  std::thread waiter([&] {
    const FileHandle second = fs.LockSet(lock, true);
    got = second.valid();
    EXPECT_TRUE(std::filesystem::exists(lock));  // its own, under the name
    fs.UnlockSet(second, lock);
  });
  // Gives the waiter time to reach the lock. A slow start cannot fail the test, because got is
  // false until the waiter holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got);
  fs.UnlockSet(first, lock);
  // Joining first makes sure the waiter has also unlocked, so the check for a leftover file does
  // not race with it.
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace karve::platform
