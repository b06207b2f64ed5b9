// The medium for real: a small tmpfs that has too little room, an ext4 image
// on a loop device whose read counter shows the set read back from the
// device, and parts gathered from two file systems. Needs root to mount;
// skips with a message otherwise.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/write/medium.h"
#include "engine/write/split_file.h"
#include "engine/write/stream_split.h"
#include "tests/support/engine_test.h"
#include "text/messages.h"

namespace karve {
namespace {

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A tmpfs of `size` bytes at `path`, mounted for the object's life.
class Tmpfs {
 public:
  Tmpfs(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(size);
    mounted_ =
        ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

// An ext4 image on a loop device of its own, mounted for the object's life.
class LoopExt4 {
 public:
  explicit LoopExt4(const TempDir& dir) : image_(dir / "ext4.img"), mount_(dir / "mnt") {
    std::filesystem::create_directories(mount_);
    if (::geteuid() != 0) return;
    if (Run("truncate -s 64M '" + image_.string() + "'") != 0) return;
    if (Run("mkfs.ext4 -q -F '" + image_.string() + "'") != 0) return;
    const std::string list = (dir / "loop.txt").string();
    if (std::system(
            ("losetup -f --show '" + image_.string() + "' >'" + list + "' 2>/dev/null").c_str()) !=
        0)
      return;
    std::ifstream(list) >> device_;
    if (device_.empty()) return;
    mounted_ = Run("mount '" + device_ + "' '" + mount_.string() + "'") == 0;
  }
  ~LoopExt4() {
    if (mounted_) Run("umount '" + mount_.string() + "'");
    if (!device_.empty()) Run("losetup -d '" + device_ + "'");
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return mount_; }
  // Sectors of 512 bytes read from the device so far.
  std::uint64_t SectorsRead() const {
    std::ifstream stat("/sys/block/" + std::filesystem::path(device_).filename().string() +
                       "/stat");
    std::uint64_t ios = 0, merges = 0, sectors = 0;
    stat >> ios >> merges >> sectors;
    return sectors;
  }

 private:
  std::filesystem::path image_, mount_;
  std::string device_;
  bool mounted_ = false;
};

TEST(MediumDeviceTest, ARunWithoutRoomIsRefusedBeforeWritingAndAStreamFailsCleanly) {
  TempDir dir;
  Tmpfs small(dir / "small", 4 * kMiB);
  if (!small.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const auto src = dir / "src.bin";
  WritePatternFile(src, 6 * kMiB);
  RecordingOwner owner;
  EXPECT_EQ(SplitFile(owner, PlanFor(src, kMiB), nullptr, platform::SystemFileServices(),
                      dir / "small" / "src.bin"),
            0);
  ASSERT_EQ(owner.failures.size(), 1u);
  EXPECT_EQ(owner.failures[0].code(), platform::ErrorDiskFull());
  EXPECT_EQ(FailureAccount(owner.failures[0]).substr(0, 24), "needs 6.0 MiB, 4.0 MiB f");
  EXPECT_TRUE(NamesIn(dir / "small").empty());

  // A revert into it: refused before the rebuilt file is begun.
  RecordingOwner split;
  ASSERT_EQ(SplitFile(split, PlanFor(src, kMiB)), 1);
  SplitInfo index;
  IndexChecksums index_sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(src), &index, &index_sums, karve::platform::SystemFileServices())
          .ok());
  RecordingOwner revert;
  EXPECT_EQ(RevertFile(revert, index, index_sums, nullptr, platform::SystemFileServices(),
                       dir / "small" / "out.bin"),
            0);
  ASSERT_EQ(revert.failures.size(), 1u);
  EXPECT_EQ(revert.failures[0].code(), platform::ErrorDiskFull());
  EXPECT_TRUE(NamesIn(dir / "small").empty());

  // A stream's size is unknown until its end: it runs, the disk fills, and
  // the run fails leaving nothing.
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The split stops reading when the disk is full: the writer then meets a
  // pipe with no reader, an error and no signal.
  ::signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::vector<char> bytes = ReadFile(src);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  StreamSource source;
  source.path = fifo;
  SplitInfo written;
  RecordingOwner stream;
  EXPECT_EQ(SplitStream(stream, source, kMiB, dir / "small" / "stream.bin", &written), 0);
  writer.join();
  ASSERT_EQ(stream.failures.size(), 1u);
  EXPECT_EQ(stream.failures[0].code(), ENOSPC);
  EXPECT_TRUE(NamesIn(dir / "small").empty());
}

TEST(MediumDeviceTest, TheReadBackReadsTheWholeSetFromTheDevice) {
  TempDir dir;
  LoopExt4 stick(dir);
  if (!stick.mounted()) GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
  const auto src = dir / "src.bin";
  WritePatternFile(src, 8 * kMiB + 11);
  const SplitInfo plan = PlanFor(src, 3 * kMiB);
  const std::uint64_t set = SetBytes(plan, 0);
  const auto base = stick.path() / "src.bin";

  // A plain durable split reads next to nothing back from the device.
  const std::uint64_t before_plain = stick.SectorsRead();
  RecordingOwner plain;
  ASSERT_EQ(SplitFile(plain, plan, nullptr, platform::SystemFileServices(), base), 1);
  EXPECT_EQ(plain.messages, Messages{kKarveOkMessage});
  EXPECT_LT((stick.SectorsRead() - before_plain) * 512, set / 2);

  const std::uint64_t before = stick.SectorsRead();
  RecordingOwner owner;
  SplitOptions options{.around_cache_from = 0};
  options.check_medium = MediumCheck::kOn;
  ASSERT_EQ(SplitFile(owner, plan, nullptr, platform::SystemFileServices(), base, options), 1);
  EXPECT_EQ(owner.messages, Messages{kKarveOkReadBackMessage});
  EXPECT_GE((stick.SectorsRead() - before) * 512, plan.ullTotalSize);

  // A loop device is no removable medium: by default no read-back.
  platform::VolumeFacts facts;
  ASSERT_TRUE(platform::SystemFileServices().GetVolumeFacts(stick.path(), &facts));
  EXPECT_FALSE(facts.removable);
  EXPECT_EQ(facts.max_file_size, platform::kNoFileSizeLimit);
}

TEST(MediumDeviceTest, ARevertGathersPartsFromTwoOtherFileSystems) {
  TempDir dir;
  Tmpfs one(dir / "one", 16 * kMiB);
  Tmpfs two(dir / "two", 16 * kMiB);
  if (!one.mounted() || !two.mounted()) GTEST_SKIP() << "needs root to mount a tmpfs";
  const auto src = dir / "src.bin";
  WritePatternFile(src, 5 * kMiB + 9);
  RecordingOwner split;
  ASSERT_EQ(SplitFile(split, PlanFor(src, kMiB)), 1);
  // Renames cannot cross file systems: the parts are copied, then removed.
  for (const auto& [n, to] : {std::pair{1, "one"}, {2, "one"}, {5, "two"}, {6, "two"}}) {
    const auto part = PartPathFor(src, n);
    std::filesystem::copy_file(part, dir / to / part.filename());
    std::filesystem::remove(part);
  }
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(src), &info, &sums, karve::platform::SystemFileServices()).ok());
  sums.part_folders = {dir / "one", dir / "two"};
  PartCheck check;
  ASSERT_TRUE(
      CheckParts(info, sums, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
  EXPECT_TRUE(check.ok());
  RecordingOwner revert;
  ASSERT_EQ(
      RevertFile(revert, info, sums, nullptr, platform::SystemFileServices(), dir / "out.bin"), 1);
  EXPECT_TRUE(SameBytes(ReadFile(dir / "out.bin"), ReadFile(src)));
}

}  // namespace
}  // namespace karve
