/*
 * Checks the index file from both sides: the exact bytes WriteIndexFile puts on disk, and what
 * ReadIndexFile makes of sound, short, overlong and missing files. Most tests work in a TempDir
 * and pass a SplitInfo through the disk, comparing the fields that come back. The path is not
 * among the stored bytes; the reader rebuilds it from the index's own name, so the naming
 * functions are tested here too, on plain strings without any file.
 */
#include "engine/index_file.h"

#include <gtest/gtest.h>

#include "tests/support/engine_test.h"

namespace karve {
namespace {

// Takes int so that values above 127 can stand in the braces; where char is signed, a list of char
// would reject them as narrowing.
std::vector<char> Bytes(std::initializer_list<int> v) {
  std::vector<char> out;
  for (int b : v) out.push_back(static_cast<char>(b));
  return out;
}

TEST(IndexFileTest, FiveMiBPlusThreeWritesTheDocumentedBytes) {
  TempDir dir;
  SplitInfo info{5 * 1048576 + 3, 1048576, 6, dir / "clip.mp4"};
  const Status written = WriteIndexFile(info);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.code, 0);
  // Three 64-bit numbers, lowest byte first: total, block size, count. 5 MiB + 3 is 0x500003,
  // hence 03 00 50; the block of 0x100000 gives 00 00 10, and the count is 6.
  EXPECT_EQ(ReadFile(dir / "clip.mp4.INDEX"),
            Bytes({0x03, 0x00, 0x50, 0, 0,    0, 0, 0, 0x00, 0x00, 0x10, 0,
                   0,    0,    0,    0, 0x06, 0, 0, 0, 0,    0,    0,    0}));
}

TEST(IndexFileTest, WriteThenReadGivesTheSamePlanInFull64Bits) {
  TempDir dir;
  // The last plan is no possible split: its count does not follow from its sizes, and without
  // checksums it is still read back as written. Its 24 bytes all differ, so a swapped field, a
  // reversed byte order or a lost upper half cannot go unnoticed.
  const SplitInfo plans[] = {
      {0, 1048576, 0, dir / "empty"},
      {(5ull << 30) + 1, 1ull << 32, 2, dir / "big.iso"},
      {0x0102030405060708ull, 0x1112131415161718ull, 0xF1F2F3F4F5F6F7F8ull, dir / "odd"},
  };
  for (const SplitInfo& plan : plans) {
    SCOPED_TRACE(plan.strFilePath);
    ASSERT_TRUE(WriteIndexFile(plan).ok());
    EXPECT_EQ(std::filesystem::file_size(IndexPathFor(plan.strFilePath)), 24u);
    SplitInfo back;
    ASSERT_TRUE(ReadIndexFile(IndexPathFor(plan.strFilePath), &back).ok());
    EXPECT_EQ(back.ullTotalSize, plan.ullTotalSize);
    EXPECT_EQ(back.ullBlockSize, plan.ullBlockSize);
    EXPECT_EQ(back.ullBlockCount, plan.ullBlockCount);
    EXPECT_EQ(back.strFilePath, plan.strFilePath);
  }
}

TEST(IndexFileTest, WriteReplacesAnExistingIndexWhole) {
  TempDir dir;
  // Longer than an index, so writing over it without cutting it first would leave 100 bytes
  // instead of 24.
  WriteFile(dir / "f.INDEX", std::vector<char>(100, 'x'));
  ASSERT_TRUE(WriteIndexFile(SplitInfo{1, 1048576, 1, dir / "f"}).ok());
  EXPECT_EQ(ReadFile(dir / "f.INDEX").size(), 24u);
}

TEST(IndexFileTest, WriteFailsWhenTheIndexCannotBeCreated) {
  TempDir dir;
  // Neither "no" nor "such" exists: the writer does not create missing folders but reports them.
  Status s = WriteIndexFile(SplitInfo{1, 1048576, 1, dir / "no" / "such" / "f"});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code, codes::kNoSuchFolder);
  std::filesystem::create_directory(dir / "f.INDEX");  // a folder in the way
  s = WriteIndexFile(SplitInfo{1, 1048576, 1, dir / "f"});
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code, codes::kIsAFolder);
}

TEST(IndexFileTest, ReadUsesTheFirst24BytesOfALongerFileWithoutTheTag) {
  // Any length but the one a trailer of these numbers has (24 + 56 + 16 for
  // one part): that one is a trailer with a damaged tag.
  TempDir dir;
  // 95 and 97 stand on either side of the one length, 96, that is refused below, so the rule is
  // shown to be exact.
  for (const std::size_t size :
       {std::size_t{25}, std::size_t{48}, std::size_t{95}, std::size_t{97}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    auto bytes = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    // The bytes after the 24 are all 0xff, so they cannot pass for a tag.
    bytes.resize(size, '\xff');
    WriteFile(dir / "f.INDEX", bytes);
    SplitInfo info;
    ASSERT_TRUE(ReadIndexFile(dir / "f.INDEX", &info).ok());
    EXPECT_EQ(info.ullTotalSize, 1u);
    EXPECT_EQ(info.ullBlockSize, 1048576u);
    EXPECT_EQ(info.ullBlockCount, 1u);
    EXPECT_FALSE(info.checksums.present);
  }
  auto trailer_length =
      Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  // The count of 1 in the first 24 bytes makes 24 + 56 + 16 = 96 the length of an index with
  // checksums. Reading this one as a plain index would quietly drop them, so it is reported as
  // invalid data.
  trailer_length.resize(96, '\xff');
  WriteFile(dir / "f.INDEX", trailer_length);
  SplitInfo info;
  const Status s = ReadIndexFile(dir / "f.INDEX", &info);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code, platform::ErrorInvalidData());
}

TEST(IndexFileTest, ReadFailuresLeaveTheRecordUntouched) {
  TempDir dir;
  // One byte short of the 24 that an index needs at least.
  WriteFile(dir / "short.INDEX", std::vector<char>(23, 1));
  WriteFile(dir / "empty.INDEX", {});
  struct Row {
    std::filesystem::path path;
    int code;
  };
  const Row rows[] = {{dir / "missing.INDEX", codes::kNoSuchFile},
                      {dir / "short.INDEX", platform::ErrorShortFile()},
                      {dir / "empty.INDEX", platform::ErrorShortFile()},
                      {dir.path(), codes::kIsAFolder}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // Values that no read here would produce, with an empty path: a reader that filled the record
    // before it had checked the file would change them.
    SplitInfo info{7, 8, 9, {}};
    const Status s = ReadIndexFile(r.path, &info);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code, r.code);
    EXPECT_EQ(info.ullTotalSize, 7u);
    EXPECT_EQ(info.ullBlockSize, 8u);
    EXPECT_EQ(info.ullBlockCount, 9u);
    EXPECT_TRUE(info.strFilePath.empty());
  }
}

// A path as UTF-8 bytes, whatever the system keeps it in.
std::string Utf8(const std::filesystem::path& p) {
  // In C++20 u8string() holds char8_t, which does not convert to std::string, so the bytes are
  // copied across.
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

TEST(IndexFileTest, RebuiltPathDropsTheLastSixCharacters) {
  // Characters are what the system's paths are made of: code points of UTF-8
  // names on Linux, UTF-16 code units on Windows.
  struct Row {
    std::u8string index, rebuilt;
  };
  // The ending is counted, not compared: "clip.idx" loses "ip.idx" and leaves "cl". A name of six
  // characters or fewer leaves an empty path rather than an error.
  const Row rows[] = {
      {u8"/v/clip.mp4.INDEX", u8"/v/clip.mp4"},
      {u8"/v/clip.mp4.index", u8"/v/clip.mp4"},
      {u8"/v/clip.idx", u8"/v/cl"},  // six go, whatever they are
      {u8"abcdef", u8""},
      {u8"abcde", u8""},
      {u8"", u8""},
      {u8"x.INDEX", u8"x"},
      // Each of these names is six characters long on both systems.
      {u8"/v/视频.mp4视频索引文件", u8"/v/视频.mp4"},
#ifdef _WIN32
      // Outside the first plane a character takes two code units.
      {u8"/v/clip.😀😀😀😀😀😀", u8"/v/clip.😀😀😀"},
#else
      {u8"/v/clip.😀😀😀😀😀😀", u8"/v/clip."},
      // A byte that is no valid UTF-8 counts as one character of its own.
      {u8"/v/a\xff\xfe.IND", u8"/v/a"},
      {u8"/v/ab\xe8\xa7.IND", u8"/v/ab"},  // a cut-off sequence: two bytes, two characters
#endif
  };
  for (const Row& r : rows) {
    const std::filesystem::path index(r.index);
    SCOPED_TRACE(Utf8(index));
    // The expected text goes through a path as well, so both sides have had the same conversion to
    // the system's form.
    EXPECT_EQ(Utf8(RebuiltPathFor(index)), Utf8(std::filesystem::path(r.rebuilt)));
  }
}

TEST(IndexFileTest, ReadSetsTheRebuiltPathFromTheIndexPath) {
  TempDir dir;
  // 24 zero bytes are a readable index of total 0, block size 0 and count 0, so the path is the
  // only thing left to check.
  WriteFile(dir / "clip.idx", std::vector<char>(24, 0));
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(dir / "clip.idx", &info).ok());
  EXPECT_EQ(info.strFilePath, dir / "cl");
}

TEST(IndexFileTest, PartNamesArePlainDecimal) {
  EXPECT_EQ(Utf8(PartPathFor("/v/clip.mp4", 1)), "/v/clip.mp4.PART_1");
  EXPECT_EQ(Utf8(PartPathFor("/v/clip.mp4", 9)), "/v/clip.mp4.PART_9");
  EXPECT_EQ(Utf8(PartPathFor("/v/clip.mp4", 10)), "/v/clip.mp4.PART_10");
  // Percent signs in a name must come through as they are, which they would not if the path were
  // used as a printf format.
  EXPECT_EQ(Utf8(PartPathFor("/v/%s%d", 12)), "/v/%s%d.PART_12");
  // 2^31 - 1, the largest 32-bit signed number, is written in full, with no sign or grouping.
  EXPECT_EQ(Utf8(PartPathFor("f", 2147483647)), "f.PART_2147483647");
  EXPECT_EQ(Utf8(IndexPathFor("/v/%n.mp4")), "/v/%n.mp4.INDEX");
}

}  // namespace
}  // namespace karve
