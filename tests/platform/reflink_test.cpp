// On a file system that shares blocks (XFS made with reflink), the window
// copy shares the source's blocks instead of copying them, and what it
// shared is hashed from the source only while that is proven to hold the
// copy's very blocks. Needs root to make and mount a small XFS image; skips
// with a message otherwise.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "engine/index/index_file.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "platform/file_services.h"
#include "engine/io/read_back.h"
#include "engine/io/window_copy.h"
#include "tests/support/engine_test.h"

namespace karve::platform {
namespace {

using karve::testing::FaultyFileServices;
using karve::testing::kMiB;
using karve::testing::PatternBytes;
using karve::testing::PlanFor;
using karve::testing::ReadFile;
using karve::testing::RecordingOwner;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WriteFile;
using karve::testing::WritePatternFile;

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// An XFS image with reflink, mounted for the test's life.
class XfsMount {
 public:
  explicit XfsMount(const TempDir& dir) : image_(dir / "xfs.img"), mount_(dir / "mnt") {
    std::filesystem::create_directory(mount_);
    if (Run("truncate -s 320M '" + image_.string() + "'") != 0) return;
    if (Run("mkfs.xfs -q -m reflink=1 '" + image_.string() + "'") != 0) return;
    mounted_ = Run("mount -o loop '" + image_.string() + "' '" + mount_.string() + "'") == 0;
  }
  ~XfsMount() {
    if (mounted_) Run("umount '" + mount_.string() + "'");
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return mount_; }

 private:
  std::filesystem::path image_, mount_;
  bool mounted_ = false;
};

// Whether every extent of the file is marked as shared with another file.
bool AllExtentsShared(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return false;
  constexpr unsigned kExtents = 64;
  auto buf = std::make_unique<char[]>(sizeof(fiemap) + kExtents * sizeof(fiemap_extent));
  auto* map = reinterpret_cast<fiemap*>(buf.get());
  *map = fiemap{};
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = kExtents;
  const bool ok = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  ::close(fd);
  if (!ok || map->fm_mapped_extents == 0) return false;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
    if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED)) return false;
  return true;
}

// Free bytes of the file system at `p`, once everything written is on it.
std::int64_t FreeBytes(const std::filesystem::path& p) {
  ::sync();
  struct statvfs v {};
  if (::statvfs(p.c_str(), &v) != 0) return 0;
  return static_cast<std::int64_t>(v.f_bfree * v.f_frsize);
}

// Writes `length` bytes of 'X' at `offset` of the file, through the page
// cache, leaving them there: a change made after a copy.
bool Overwrite(const std::filesystem::path& p, std::uint64_t offset, std::size_t length) {
  const int fd = ::open(p.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const std::vector<char> bytes(length, 'X');
  const bool ok = ::pwrite(fd, bytes.data(), length, static_cast<off_t>(offset)) ==
                  static_cast<ssize_t>(length);
  ::close(fd);
  return ok;
}

// Keeps every byte it is handed.
struct Collect : ByteSink {
  void Update(const std::byte* data, std::size_t length) override {
    const auto* p = reinterpret_cast<const char*>(data);
    bytes.insert(bytes.end(), p, p + length);
  }
  std::vector<char> bytes;
};

TEST(ReflinkTest, WindowCopyOnXfsSharesTheSourcesBlocks) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an XFS image";
  TempDir dir;
  XfsMount xfs(dir);
  if (!xfs.mounted()) GTEST_SKIP() << "cannot make or mount an XFS image with reflink here";

  FileServices& fs = SystemFileServices();
  constexpr std::uint64_t kSize = 24 * 1048576;
  const auto source = xfs.path() / "source";
  const auto part = xfs.path() / "part";
  WritePatternFile(source, kSize);
  {
    ScopedFile from(fs, fs.OpenForRead(source));
    ScopedFile to(fs, fs.CreateTemporary(part, 0600));
    ASSERT_TRUE(fs.SetLength(to.get(), 12 * 1048576));
    WindowCopy copy(fs, from.get(), to.get());
    ASSERT_EQ(copy.Copy(8 * 1048576, 0, 10 * 1048576, nullptr), WindowResult::kDone);
    ASSERT_EQ(copy.Copy(18 * 1048576, 10 * 1048576, 2 * 1048576, nullptr), WindowResult::kDone);
    EXPECT_FALSE(copy.UsingViews());
  }
  EXPECT_TRUE(SameBytes(ReadFile(part), PatternBytes(8 * 1048576, 12 * 1048576)));
  EXPECT_TRUE(AllExtentsShared(part)) << "the part's blocks are its own, not the source's";
}

TEST(ReflinkTest, SharedBlocksAreProvenOnlyWhereEveryByteIsTheSourcesStill) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an XFS image";
  TempDir dir;
  XfsMount xfs(dir);
  if (!xfs.mounted()) GTEST_SKIP() << "cannot make or mount an XFS image with reflink here";
  FileServices& fs = SystemFileServices();

  // A file system that copies: never, so that it is not asked again.
  WritePatternFile(dir / "source", 2 * kMiB);
  {
    ScopedFile from(fs, fs.OpenForRead(dir / "source"));
    ScopedFile to(fs, fs.CreateTemporary(dir / "copy", 0600));
    ASSERT_TRUE(fs.SetLength(to.get(), 2 * kMiB));
    ASSERT_EQ(fs.KernelCopy(from.get(), 0, to.get(), 0, 2 * kMiB), CopyResult::kOk);
    EXPECT_EQ(fs.ProveSharedBlocks(from.get(), 0, to.get(), 0, 2 * kMiB, true),
              SharedBlocks::kNever);
  }

  // The source's halves shared swapped, then a hole.
  const auto source = xfs.path() / "source";
  WritePatternFile(source, 8 * kMiB);
  ScopedFile from(fs, fs.OpenForRead(source));
  ScopedFile to(fs, fs.CreateTemporary(xfs.path() / "copy", 0600));
  ASSERT_TRUE(fs.SetLength(to.get(), 10 * kMiB));
  ASSERT_EQ(fs.KernelCopy(from.get(), 4 * kMiB, to.get(), 0, 4 * kMiB), CopyResult::kOk);
  ASSERT_EQ(fs.KernelCopy(from.get(), 0, to.get(), 4 * kMiB, 4 * kMiB), CopyResult::kOk);
  struct Row {
    const char* what;
    std::uint64_t from_offset, to_offset, length;
    SharedBlocks want;
  };
  const Row rows[] = {
      {"a range copied", 4 * kMiB, 0, 4 * kMiB, SharedBlocks::kProven},
      {"inside the other", kMiB, 5 * kMiB, 2 * kMiB, SharedBlocks::kProven},
      {"across both, in the source's order", 0, 0, 8 * kMiB, SharedBlocks::kUnproven},
      {"one block off", 4 * kMiB + 4096, 0, kMiB, SharedBlocks::kUnproven},
      {"a hole in the copy", 0, 8 * kMiB, kMiB, SharedBlocks::kUnproven},
  };
  for (const Row& r : rows) {
    for (const bool flush : {false, true}) {
      EXPECT_EQ(
          fs.ProveSharedBlocks(from.get(), r.from_offset, to.get(), r.to_offset, r.length, flush),
          r.want)
          << r.what << (flush ? ", flushed" : "");
    }
  }
  // A change since the copy, still in the page cache, shows once flushed,
  // and only where it was made.
  ASSERT_TRUE(Overwrite(source, 5 * kMiB, 4096));
  EXPECT_EQ(fs.ProveSharedBlocks(from.get(), 4 * kMiB, to.get(), 0, 4 * kMiB, true),
            SharedBlocks::kUnproven);
  EXPECT_EQ(fs.ProveSharedBlocks(from.get(), 6 * kMiB, to.get(), 2 * kMiB, 2 * kMiB, true),
            SharedBlocks::kProven);
}

// Whether the copying thread asked first, or took the sharing on trust from
// the pair before (AssumeSharing): the sink is handed what the copy holds.
TEST(ReflinkTest, ASourceChangedAfterTheCopyIsNotWhatTheSinkIsHanded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an XFS image";
  TempDir dir;
  XfsMount xfs(dir);
  if (!xfs.mounted()) GTEST_SKIP() << "cannot make or mount an XFS image with reflink here";
  FileServices& fs = SystemFileServices();
  const auto source = xfs.path() / "source";
  for (const bool assume : {false, true}) {
    SCOPED_TRACE(assume ? "assumed shared" : "asked");
    WritePatternFile(source, 4 * kMiB);
    ScopedFile from(fs, fs.OpenForRead(source));
    ScopedFile to(fs, fs.CreateTemporary(xfs.path() / "copy", 0600));
    ASSERT_TRUE(fs.SetLength(to.get(), 4 * kMiB));

    // The reading thread held until the source has changed under the copy.
    ReadBack read_back(fs);
    std::promise<void> changed;
    read_back.Step(
        [done = changed.get_future().share()] {
          done.wait();
          return 0;
        },
        0);
    Collect sink;
    {
      WindowCopy copy(fs, from.get(), to.get(), &read_back, 1, true);
      if (assume) copy.AssumeSharing();
      ASSERT_EQ(copy.Copy(0, 0, 4 * kMiB, &sink), WindowResult::kDone);
    }
    ASSERT_TRUE(Overwrite(source, kMiB + 8192, 4096));
    changed.set_value();
    EXPECT_EQ(read_back.WaitAll().code, 0);
    EXPECT_TRUE(SameBytes(sink.bytes, PatternBytes(0, 4 * kMiB)));
    EXPECT_TRUE(SameBytes(ReadFile(xfs.path() / "copy"), PatternBytes(0, 4 * kMiB)));
    std::filesystem::remove(xfs.path() / "copy");
  }

  // Taken on trust where the kernel could only copy the bytes (the
  // destination off the blocks' grid): the copy's bytes, read after the
  // source's failed its proof.
  WritePatternFile(source, 4 * kMiB);
  ScopedFile from(fs, fs.OpenForRead(source));
  ScopedFile to(fs, fs.CreateTemporary(xfs.path() / "copy", 0600));
  ASSERT_TRUE(fs.SetLength(to.get(), 4 * kMiB + 512));
  ReadBack read_back(fs);
  Collect sink;
  {
    WindowCopy copy(fs, from.get(), to.get(), &read_back, 1, true);
    copy.AssumeSharing();
    ASSERT_EQ(copy.Copy(0, 512, 4 * kMiB, &sink), WindowResult::kDone);
  }
  EXPECT_EQ(read_back.WaitAll().code, 0);
  EXPECT_TRUE(SameBytes(sink.bytes, PatternBytes(0, 4 * kMiB)));
}

// Split and revert on XFS: the same parts and hashes as where the bytes are
// copied, and next to no new space.
TEST(ReflinkTest, SplitAndRevertOnXfsShareBlocksAndHashWhatTheyWrote) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount an XFS image";
  TempDir dir;
  XfsMount xfs(dir);
  if (!xfs.mounted()) GTEST_SKIP() << "cannot make or mount an XFS image with reflink here";
  // Windowed parts and a short last one.
  constexpr std::uint64_t kSize = 30 * kMiB + 5;
  constexpr std::uint64_t kBlock = 12 * kMiB;
  const auto copied = dir / "data.bin";
  const auto shared = xfs.path() / "data.bin";
  WritePatternFile(copied, kSize);
  WritePatternFile(shared, kSize);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(copied, kBlock)), 1);
  std::int64_t before = FreeBytes(xfs.path());
  ASSERT_EQ(SplitFile(owner, PlanFor(shared, kBlock)), 1);
  EXPECT_LT(before - FreeBytes(xfs.path()), static_cast<std::int64_t>(kMiB));

  SplitInfo want;
  SplitInfo got;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(copied), &want, karve::platform::SystemFileServices()).ok());
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(shared), &got, karve::platform::SystemFileServices()).ok());
  EXPECT_EQ(karve::testing::HashesOf(got), karve::testing::HashesOf(want));
  for (std::int32_t n = 1; n <= 3; ++n) {
    EXPECT_TRUE(SameBytes(ReadFile(PartPathFor(shared, n)), ReadFile(PartPathFor(copied, n)))) << n;
  }

  // Part 1 changed on the disk right after its copy into the output: what
  // the output holds is checked, the part's bytes before the change.
  std::filesystem::remove(shared);
  FaultyFileServices fs;
  fs.before_call = [&](karve::testing::Call c, int n) {
    if (c == karve::testing::Call::kProveSharedBlocks && n == 1) {
      EXPECT_TRUE(Overwrite(PartPathFor(shared, 1), kMiB, 4096));
    }
  };
  before = FreeBytes(xfs.path());
  ASSERT_EQ(RevertFile(owner, got, nullptr, fs), 1);
  fs.before_call = nullptr;
  EXPECT_LT(before - FreeBytes(xfs.path()), static_cast<std::int64_t>(kMiB));
  EXPECT_TRUE(SameBytes(ReadFile(shared), PatternBytes(0, kSize)));
  EXPECT_EQ(owner.messages, (std::vector<std::string>{"Karve OK.", "Karve OK.", "Revert OK."}));

  // A part damaged on the disk, hashed on either of the two reading threads
  // that shared copies use: the revert fails about that part, and no output
  // appears.
  WriteFile(PartPathFor(shared, 1), PatternBytes(0, kBlock));  // whole again
  const auto back = xfs.path() / "back.bin";
  for (const std::int32_t damaged : {2, 3}) {
    SCOPED_TRACE(damaged);
    const std::uint64_t start = static_cast<std::uint64_t>(damaged - 1) * kBlock;
    const std::vector<char> whole = PatternBytes(start, std::min(kBlock, kSize - start));
    ASSERT_TRUE(Overwrite(PartPathFor(shared, damaged), 4096, 4096));
    RecordingOwner o;
    EXPECT_EQ(RevertFile(o, got, nullptr, SystemFileServices(), back), 0);
    ASSERT_EQ(o.failures.size(), 1u);
    EXPECT_EQ(o.failures[0].path(), PartPathFor(shared, damaged));
    EXPECT_EQ(o.failures[0].code(), ErrorChecksum());
    EXPECT_FALSE(std::filesystem::exists(back));
    WriteFile(PartPathFor(shared, damaged), whole);
  }
  RecordingOwner o;
  EXPECT_EQ(RevertFile(o, got, nullptr, SystemFileServices(), back), 1);
  EXPECT_TRUE(SameBytes(ReadFile(back), PatternBytes(0, kSize)));
}

}  // namespace
}  // namespace karve::platform
