// Copying a range one window at a time: by the kernel or, where it refuses,
// through views, the same bytes either way; a source cut short is its fault.
#include "engine/io/window_copy.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"

namespace karve {
namespace {

using karve::testing::FaultyFileServices;
using karve::testing::PatternBytes;
using karve::testing::ReadFile;
using karve::testing::SameBytes;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;
using platform::FileServices;
using platform::ScopedFile;
using platform::SystemFileServices;

class WindowCopyTest : public ::testing::Test {
 protected:
  FileServices& fs = SystemFileServices();
  TempDir dir;
};

class ByteLog final : public ByteSink {
 public:
  void Update(const std::byte* data, std::size_t length) override {
    const auto* p = reinterpret_cast<const char*>(data);
    bytes.insert(bytes.end(), p, p + length);
  }
  std::vector<char> bytes;
};

// The same windows copied by the kernel and, when it refuses, through views:
// the destination and the bytes handed on are the same either way.
TEST_F(WindowCopyTest, TheSameBytesByKernelOrByViews) {
  constexpr std::uint64_t kSize = 3 * 1048576 + 77;
  WritePatternFile(dir / "src", kSize);
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "views" : "kernel");
    FaultyFileServices faulty;
    faulty.RefuseKernelCopy(refuse);
    const auto out = dir / (refuse ? "views" : "kernel");
    {
      ScopedFile from(faulty, faulty.OpenForRead(dir / "src"));
      ScopedFile to(faulty, faulty.CreateTemporary(out, 0600));
      ASSERT_TRUE(faulty.SetLength(to.get(), kSize - 1000));
      WindowCopy copy(faulty, from.get(), to.get());
      ByteLog log;
      // Two windows at odd offsets on both sides.
      ASSERT_EQ(copy.Copy(1000, 0, 2 * 1048576, &log), WindowResult::kDone);
      ASSERT_EQ(copy.Copy(1000 + 2 * 1048576, 2 * 1048576, kSize - 1000 - 2 * 1048576, &log),
                WindowResult::kDone);
      EXPECT_EQ(copy.UsingViews(), refuse);
      EXPECT_TRUE(SameBytes(log.bytes, PatternBytes(1000, kSize - 1000)));
    }
    EXPECT_TRUE(faulty.AllReleased());
    EXPECT_EQ(faulty.views().empty(), !refuse);
    EXPECT_LE(faulty.most_views_at_once(), 2u);
    EXPECT_TRUE(SameBytes(ReadFile(out), PatternBytes(1000, kSize - 1000)));
  }
}

TEST_F(WindowCopyTest, AKernelCopyFromAFileCutShortIsASourceFault) {
  WritePatternFile(dir / "src", 1000);
  ScopedFile from(fs, fs.OpenForRead(dir / "src"));
  ScopedFile to(fs, fs.CreateTemporary(dir / "dst", 0600));
  ASSERT_TRUE(fs.SetLength(to.get(), 2000));
  WindowCopy copy(fs, from.get(), to.get());
  EXPECT_EQ(copy.Copy(500, 0, 1000, nullptr), WindowResult::kSourceFault);
}

}  // namespace
}  // namespace karve
