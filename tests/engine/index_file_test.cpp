#include "engine/index_file.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace karve {
namespace {

using karve::testing::ReadFile;
using karve::testing::TempDir;
using karve::testing::WriteFile;

std::vector<char> Bytes(std::initializer_list<int> v) {
  std::vector<char> out;
  for (int b : v) out.push_back(static_cast<char>(b));
  return out;
}

TEST(IndexFileTest, FiveMiBPlusThreeWritesTheDocumentedBytes) {
  TempDir dir;
  SplitInfo info{5 * 1048576 + 3, 1048576, 6, dir / "clip.mp4"};
  int code = -1;
  ASSERT_EQ(WriteIndexFile(info, &code), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ReadFile(dir / "clip.mp4.INDEX"),
            Bytes({0x03, 0x00, 0x50, 0, 0, 0, 0, 0, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0,
                   0x06, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(IndexFileTest, WriteThenReadGivesTheSamePlanInFull64Bits) {
  TempDir dir;
  const SplitInfo plans[] = {
      {0, 1048576, 0, dir / "empty"},
      {(5ull << 30) + 1, 1ull << 32, 2, dir / "big.iso"},
      {0x0102030405060708ull, 0x1112131415161718ull, 0xF1F2F3F4F5F6F7F8ull, dir / "odd"},
  };
  for (const SplitInfo& plan : plans) {
    SCOPED_TRACE(plan.strFilePath);
    ASSERT_EQ(WriteIndexFile(plan), 1);
    EXPECT_EQ(std::filesystem::file_size(IndexPathFor(plan.strFilePath)), 24u);
    SplitInfo back;
    ASSERT_EQ(ReadIndexFile(IndexPathFor(plan.strFilePath), back), 1);
    EXPECT_EQ(back.ullTotalSize, plan.ullTotalSize);
    EXPECT_EQ(back.ullBlockSize, plan.ullBlockSize);
    EXPECT_EQ(back.ullBlockCount, plan.ullBlockCount);
    EXPECT_EQ(back.strFilePath, plan.strFilePath);
  }
}

TEST(IndexFileTest, WriteReplacesAnExistingIndexWhole) {
  TempDir dir;
  WriteFile(dir / "f.INDEX", std::vector<char>(100, 'x'));
  ASSERT_EQ(WriteIndexFile(SplitInfo{1, 1048576, 1, dir / "f"}), 1);
  EXPECT_EQ(ReadFile(dir / "f.INDEX").size(), 24u);
}

TEST(IndexFileTest, WriteFailsWhenTheIndexCannotBeCreated) {
  TempDir dir;
  int code = 0;
  EXPECT_EQ(WriteIndexFile(SplitInfo{1, 1048576, 1, dir / "no" / "such" / "f"}, &code), 0);
  EXPECT_EQ(code, ENOENT);
  std::filesystem::create_directory(dir / "f.INDEX");  // a folder in the way
  EXPECT_EQ(WriteIndexFile(SplitInfo{1, 1048576, 1, dir / "f"}, &code), 0);
  EXPECT_EQ(code, EISDIR);
}

TEST(IndexFileTest, ReadUsesTheFirst24BytesOfALongerFile) {
  TempDir dir;
  auto bytes = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  bytes.resize(4096, '\xff');
  WriteFile(dir / "f.INDEX", bytes);
  SplitInfo info;
  ASSERT_EQ(ReadIndexFile(dir / "f.INDEX", info), 1);
  EXPECT_EQ(info.ullTotalSize, 1u);
  EXPECT_EQ(info.ullBlockSize, 1048576u);
  EXPECT_EQ(info.ullBlockCount, 1u);
}

TEST(IndexFileTest, ReadFailuresLeaveTheRecordUntouched) {
  TempDir dir;
  WriteFile(dir / "short.INDEX", std::vector<char>(23, 1));
  WriteFile(dir / "empty.INDEX", {});
  struct Row { std::filesystem::path path; int code; };
  const Row rows[] = {{dir / "missing.INDEX", ENOENT},
                      {dir / "short.INDEX", platform::ErrorShortFile()},
                      {dir / "empty.INDEX", platform::ErrorShortFile()},
                      {dir.path(), EISDIR}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    SplitInfo info{7, 8, 9, {}};
    int code = 0;
    EXPECT_EQ(ReadIndexFile(r.path, info, &code), 0);
    EXPECT_EQ(code, r.code);
    EXPECT_EQ(info.ullTotalSize, 7u);
    EXPECT_EQ(info.ullBlockSize, 8u);
    EXPECT_EQ(info.ullBlockCount, 9u);
    EXPECT_TRUE(info.strFilePath.empty());
  }
}

TEST(IndexFileTest, RebuiltPathDropsTheLastSixCharacters) {
  struct Row { std::string index, rebuilt; };
  const Row rows[] = {
      {"/v/clip.mp4.INDEX", "/v/clip.mp4"},
      {"/v/clip.mp4.index", "/v/clip.mp4"},
      {"/v/clip.idx", "/v/cl"},  // six go, whatever they are
      {"abcdef", ""},
      {"abcde", ""},
      {"", ""},
      {"x.INDEX", "x"},
      // Code points, not bytes: each of these names is six characters long.
      {"/v/视频.mp4视频索引文件", "/v/视频.mp4"},
      {"/v/clip.😀😀😀😀😀😀", "/v/clip."},
      // A byte that is no valid UTF-8 counts as one character of its own.
      {"/v/a\xff\xfe.IND", "/v/a"},
      {"/v/ab\xe8\xa7.IND", "/v/ab"},  // a cut-off sequence: two bytes, two characters
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(RebuiltPathFor(r.index).native(), r.rebuilt);
  }
}

TEST(IndexFileTest, ReadSetsTheRebuiltPathFromTheIndexPath) {
  TempDir dir;
  WriteFile(dir / "clip.idx", std::vector<char>(24, 0));
  SplitInfo info;
  ASSERT_EQ(ReadIndexFile(dir / "clip.idx", info), 1);
  EXPECT_EQ(info.strFilePath, dir / "cl");
}

TEST(IndexFileTest, PartNamesArePlainDecimal) {
  EXPECT_EQ(PartPathFor("/v/clip.mp4", 1).native(), "/v/clip.mp4.PART_1");
  EXPECT_EQ(PartPathFor("/v/clip.mp4", 9).native(), "/v/clip.mp4.PART_9");
  EXPECT_EQ(PartPathFor("/v/clip.mp4", 10).native(), "/v/clip.mp4.PART_10");
  EXPECT_EQ(PartPathFor("/v/%s%d", 12).native(), "/v/%s%d.PART_12");
  EXPECT_EQ(PartPathFor("f", 2147483647).native(), "f.PART_2147483647");
  EXPECT_EQ(IndexPathFor("/v/%n.mp4").native(), "/v/%n.mp4.INDEX");
}

}  // namespace
}  // namespace karve
