// On a file system that shares blocks (XFS made with reflink), the window
// copy shares the source's blocks instead of copying them. Needs root to
// make and mount a small XFS image; skips with a message otherwise.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/file_services.h"
#include "platform/window_copy.h"
#include "tests/support/temp_dir.h"

namespace karve::platform {
namespace {

using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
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

}  // namespace
}  // namespace karve::platform
