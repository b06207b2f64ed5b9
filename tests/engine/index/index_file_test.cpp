#include "engine/index/index_file.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <type_traits>

#include "engine/index/index_checksums.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

std::vector<char> Bytes(std::initializer_list<int> v) {
  std::vector<char> out;
  for (int b : v) out.push_back(static_cast<char>(b));
  return out;
}

TEST(IndexFileTest, FiveMiBPlusThreeWritesTheDocumentedBytes) {
  TempDir dir;
  SplitInfo info{5 * 1048576 + 3, 1048576, 6, dir / "clip.mp4"};
  WriteIndex(info, IndexChecksums{});
  EXPECT_EQ(ReadFile(dir / "clip.mp4.INDEX"),
            Bytes({0x03, 0x00, 0x50, 0, 0,    0, 0, 0, 0x00, 0x00, 0x10, 0,
                   0,    0,    0,    0, 0x06, 0, 0, 0, 0,    0,    0,    0}));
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
    WriteIndex(plan, IndexChecksums{});
    EXPECT_EQ(std::filesystem::file_size(IndexPathFor(plan.strFilePath)), 24u);
    SplitInfo back;
    IndexChecksums back_sums;
    ASSERT_TRUE(ReadIndexFile(IndexPathFor(plan.strFilePath), &back, &back_sums,
                              karve::platform::SystemFileServices())
                    .ok());
    EXPECT_EQ(back.ullTotalSize, plan.ullTotalSize);
    EXPECT_EQ(back.ullBlockSize, plan.ullBlockSize);
    EXPECT_EQ(back.ullBlockCount, plan.ullBlockCount);
    EXPECT_EQ(back.strFilePath, plan.strFilePath);
  }
}

TEST(IndexFileTest, ReadFailuresLeaveTheRecordUntouched) {
  TempDir dir;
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
    SplitInfo info{7, 8, 9, {}};
    IndexChecksums sums;
    const Status s = ReadIndexFile(r.path, &info, &sums, karve::platform::SystemFileServices());
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), r.code);
    EXPECT_EQ(info.ullTotalSize, 7u);
    EXPECT_EQ(info.ullBlockSize, 8u);
    EXPECT_EQ(info.ullBlockCount, 9u);
    EXPECT_TRUE(info.strFilePath.empty());
  }
}

// A plan with checksums for `parts` parts of 1 MiB and, with `recovery`,
// that many recovery files; the checksums in *out.
SplitInfo ChecksummedPlan(std::uint64_t parts, unsigned recovery, IndexChecksums* out) {
  SplitInfo info{parts * 1048576 - 5, 1048576, parts, {}};
  IndexChecksums sums;
  sums.present = true;
  for (std::uint64_t k = 0; k < parts; ++k) sums.parts.push_back(Hash128{k, ~k});
  sums.file = Hash128{42, 43};
  if (recovery != 0) {
    const unsigned capacity = 256 - recovery;
    sums.recovery = {recovery, capacity, 1048576 * ((parts + capacity - 1) / capacity), {}};
    for (unsigned j = 0; j < recovery; ++j) sums.recovery.hashes.push_back(Hash128{j + 100, j});
  }
  *out = std::move(sums);
  return info;
}

// An index without checksums is exactly 24 bytes. Any other length without
// a sound trailer is a damaged one, however it lost the tag: read as its
// first 24 bytes it would turn every check of the set off without a word.
// The 24 bytes alone and a sound trailer read as they always did.
TEST(IndexFileTest, OnlyExactly24BytesReadAsAnIndexWithoutChecksums) {
  TempDir dir;
  for (const unsigned recovery : {0u, 2u}) {
    SCOPED_TRACE(recovery);
    IndexChecksums plan_sums;
    const SplitInfo plan = ChecksummedPlan(3, recovery, &plan_sums);
    const std::vector<std::byte> good = Encoded(plan, plan_sums);
    const auto without_tag = [&good](std::size_t size) {
      std::vector<std::byte> b(good.begin(), good.begin() + 24);
      b.insert(b.end(), good.begin() + 32, good.end());
      b.resize(size, std::byte{0xff});
      return b;
    };
    struct Case {
      std::string what;
      std::vector<std::byte> bytes;
    };
    std::vector<Case> cases = {
        {"the tag's 8 bytes lost", without_tag(good.size() - 8)},
        {"the tag lost, a hash's length shorter", without_tag(good.size() - 16)},
        {"the tag lost, a hash's length longer", without_tag(good.size() + 16)},
        {"the tag lost, 8 bytes longer", without_tag(good.size() + 8)},
        {"the tag lost, 4096 bytes", without_tag(4096)},
        {"the tag lost, 48 bytes", without_tag(48)},
    };
    for (std::size_t size = 25; size < 32; ++size)
      cases.push_back({"cut to " + std::to_string(size) + " bytes",
                       std::vector<std::byte>(good.begin(), good.begin() + size)});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      SplitInfo info{7, 8, 9, {}};
      IndexChecksums sums;
      const Status decoded = DecodeIndexFile(c.bytes.data(), c.bytes.size(), &info, &sums);
      EXPECT_TRUE(decoded.IsDamaged()) << decoded.what();
      EXPECT_EQ(decoded.code(), platform::ErrorInvalidData());
      EXPECT_NE(std::string(decoded.what()).find("index"), std::string::npos) << decoded.what();
      std::vector<char> chars(c.bytes.size());
      for (std::size_t i = 0; i < chars.size(); ++i) chars[i] = static_cast<char>(c.bytes[i]);
      WriteFile(dir / "f.INDEX", chars);
      const Status read =
          ReadIndexFile(dir / "f.INDEX", &info, &sums, karve::platform::SystemFileServices());
      EXPECT_TRUE(read.IsDamaged()) << read.what();
      EXPECT_EQ(read.code(), platform::ErrorInvalidData());
      EXPECT_EQ(info.ullTotalSize, 7u);
      EXPECT_FALSE(sums.present);
    }
    // The first 24 bytes alone: an index without checksums, as before.
    SplitInfo info;
    IndexChecksums sums;
    ASSERT_TRUE(DecodeIndexFile(good.data(), 24, &info, &sums).ok());
    EXPECT_EQ(info.ullTotalSize, plan.ullTotalSize);
    EXPECT_EQ(info.ullBlockSize, plan.ullBlockSize);
    EXPECT_EQ(info.ullBlockCount, plan.ullBlockCount);
    EXPECT_FALSE(sums.present);
    // The whole index: its trailer read, as before.
    ASSERT_TRUE(DecodeIndexFile(good.data(), good.size(), &info, &sums).ok());
    EXPECT_TRUE(sums.present);
    EXPECT_EQ(HashesOf(sums), HashesOf(plan_sums));
    EXPECT_EQ(sums.recovery.count, recovery);
  }
}

// A plan is the original's record alone: the four fields, no handle. What
// keeps an index open for its part hashes is the checksums read beside it,
// so a plan copied or kept stops no rename or removal of its index.
TEST(IndexFileTest, APlanReadFromAnIndexHoldsNoFile) {
  SplitInfo shape;
  auto& [total, block, count, path] = shape;  // exactly these members, nothing else
  static_assert(std::is_same_v<decltype(total), std::uint64_t> &&
                std::is_same_v<decltype(block), std::uint64_t> &&
                std::is_same_v<decltype(count), std::uint64_t> &&
                std::is_same_v<decltype(path), std::filesystem::path>);
  static_assert(sizeof(SplitInfo) == 3 * sizeof(std::uint64_t) + sizeof(std::filesystem::path));

  TempDir dir;
  IndexChecksums written;
  SplitInfo plan = ChecksummedPlan(3, 2, &written);
  plan.strFilePath = dir / "f";
  WriteIndex(plan, written);
  FaultyFileServices fs;
  SplitInfo read;
  {
    IndexChecksums sums;
    ASSERT_TRUE(ReadIndexFile(IndexPathFor(plan.strFilePath), &read, &sums, fs).ok());
    ASSERT_TRUE(sums.present);
    EXPECT_EQ(sums.index_path, IndexPathFor(plan.strFilePath));
    EXPECT_FALSE(fs.AllReleased());  // the part hashes are read from the index when asked
    EXPECT_EQ(HashesOf(sums), HashesOf(written));
  }
  // The checksums gone, the plan and a copy of it hold nothing open.
  const SplitInfo copy = read;
  EXPECT_TRUE(fs.AllReleased());
  EXPECT_EQ(copy.ullTotalSize, plan.ullTotalSize);
  EXPECT_EQ(copy.ullBlockSize, plan.ullBlockSize);
  EXPECT_EQ(copy.ullBlockCount, plan.ullBlockCount);
  EXPECT_EQ(copy.strFilePath, plan.strFilePath);
  std::filesystem::rename(IndexPathFor(plan.strFilePath), dir / "moved");
  std::filesystem::remove(dir / "moved");
  EXPECT_TRUE(fs.AllReleased());
}

// What a caller is told of an index it cannot read: the kind tells a
// non-file from damaged data though on POSIX both show EINVAL, and a named
// cause shows the system's code for it.
TEST(IndexFileTest, FailureKindsTellTheCausesApart) {
  TempDir dir;
  WriteFile(dir / "short.INDEX", std::vector<char>(23, 1));
  IndexChecksums plan_sums;
  SplitInfo plan = ChecksummedPlan(3, 0, &plan_sums);
  plan.strFilePath = dir / "damaged";
  WriteIndex(plan, plan_sums);
  std::vector<char> damaged = ReadFile(dir / "damaged.INDEX");
  damaged.back() ^= 1;  // the trailer's own check
  WriteFile(dir / "damaged.INDEX", damaged);
  struct Row {
    std::filesystem::path path;
    StatusKind kind;
    int code;
  };
  std::vector<Row> rows = {
      {dir / "missing.INDEX", StatusKind::kNotFound, codes::kNoSuchFile},
      {dir.path(), StatusKind::kSystem, codes::kIsAFolder},
      {dir / "short.INDEX", StatusKind::kShortFile, platform::ErrorShortFile()},
      {dir / "damaged.INDEX", StatusKind::kInvalidData, platform::ErrorInvalidData()},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo.INDEX").c_str(), 0600), 0);
  rows.push_back(
      {dir / "fifo.INDEX", StatusKind::kNotRegularFile, platform::ErrorNotRegularFile()});
#endif
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    SplitInfo info;
    IndexChecksums sums;
    const Status s = ReadIndexFile(r.path, &info, &sums, karve::platform::SystemFileServices());
    EXPECT_EQ(s.kind(), r.kind);
    EXPECT_EQ(s.code(), r.code);
  }
}

TEST(IndexFileTest, RecoveryFilesMakeVersionTwoAndNoneKeepVersionOne) {
  // Version 1 exactly as before without recovery files; version 2 carries
  // the plan and one hash per recovery file, and both read back whole.
  const struct {
    std::uint64_t parts;
    unsigned recovery;
    std::size_t size;
    int version;
  } cases[] = {{3, 0, 24 + 56 + 48, 1},
               {3, 2, 24 + 56 + 48 + 16 + 32, 2},
               {300, 4, 24 + 56 + 4800 + 16 + 64, 2},
               {1, 255, 24 + 56 + 16 + 16 + 255 * 16, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.parts) + " parts, " + std::to_string(c.recovery));
    IndexChecksums plan_sums;
    const SplitInfo plan = ChecksummedPlan(c.parts, c.recovery, &plan_sums);
    const std::vector<std::byte> bytes = Encoded(plan, plan_sums);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(std::to_integer<int>(bytes[32]), c.version);
    SplitInfo back;
    IndexChecksums back_sums;
    ASSERT_TRUE(DecodeIndexFile(bytes.data(), bytes.size(), &back, &back_sums).ok());
    EXPECT_EQ(back_sums.file, plan_sums.file);
    EXPECT_EQ(HashesOf(back_sums), HashesOf(plan_sums));
    EXPECT_EQ(back_sums.recovery.count, plan_sums.recovery.count);
    EXPECT_EQ(back_sums.recovery.group_capacity, plan_sums.recovery.group_capacity);
    EXPECT_EQ(back_sums.recovery.file_size, plan_sums.recovery.file_size);
    EXPECT_EQ(back_sums.recovery.hashes, plan_sums.recovery.hashes);
  }
}

TEST(IndexFileTest, AVersionTwoTrailerThatDoesNotFitIsRefused) {
  IndexChecksums plan_sums;
  const SplitInfo plan = ChecksummedPlan(3, 2, &plan_sums);
  const std::vector<std::byte> good = Encoded(plan, plan_sums);
  const std::size_t section = 24 + 24 + 3 * 16 + 16;  // N, capacity, file size
  // Each change keeps the trailer's own check right, so only the rule is left to refuse it.
  const auto resealed = [](std::vector<std::byte> b) {
    const Hash128 check = HashBytes(b.data(), b.size() - 16);
    const auto bytes = check.Bytes();
    std::copy(bytes.begin(), bytes.end(), b.end() - 16);
    return b;
  };
  const struct {
    const char* what;
    std::size_t at;
    int value;
    bool reseal;
  } cases[] = {
      {"a count that its length does not give", section, 3, true},
      {"a group capacity other than 256 - N", section + 4, 250, true},
      {"a recovery file size that is not the plan's", section + 9, 7, true},
      {"a version past 2", 32, 3, true},
      {"a damaged tag", 24, 'X', false},
      {"a damaged recovery hash", section + 16, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> bad = good;
    bad[c.at] = static_cast<std::byte>(c.value);
    if (c.reseal) bad = resealed(bad);
    SplitInfo info;
    IndexChecksums sums;
    const Status s = DecodeIndexFile(bad.data(), bad.size(), &info, &sums);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), platform::ErrorInvalidData());
  }
  // Cut by one recovery hash: no length a trailer of these numbers has.
  std::vector<std::byte> cut(good.begin(), good.end() - 16);
  SplitInfo info;
  IndexChecksums sums;
  EXPECT_FALSE(DecodeIndexFile(cut.data(), cut.size(), &info, &sums).ok());
}

TEST(IndexFileTest, RecoveryFileSizesPast64BitsAreRefusedNotWrapped) {
  // Blocks past 2^63: with 255 recovery files each group holds one part, so
  // two parts make files of two blocks, which wrap to 2 MiB in 64 bits; two
  // files of one block each do not fit together. Such an index is crafted.
  const std::uint64_t block = (1ull << 63) + kMiB;
  const struct {
    const char* what;
    std::uint64_t total, parts;
    unsigned recovery;
  } cases[] = {{"one file's length wraps", block + 1, 2, 255},
               {"the files' length together wraps", block, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SplitInfo plan{c.total, block, c.parts, {}};
    IndexChecksums plan_sums;
    plan_sums.present = true;
    for (std::uint64_t k = 0; k < c.parts; ++k) plan_sums.parts.push_back(Hash128{k, k});
    // The length the plain product gives, as an index written by it would say.
    const unsigned capacity = 256 - c.recovery;
    plan_sums.recovery = {c.recovery, capacity, block * ((c.parts + capacity - 1) / capacity), {}};
    for (unsigned j = 0; j < c.recovery; ++j) plan_sums.recovery.hashes.push_back(Hash128{j, j});
    const std::vector<std::byte> bytes = Encoded(plan, plan_sums);
    SplitInfo info;
    IndexChecksums sums;
    const Status s = DecodeIndexFile(bytes.data(), bytes.size(), &info, &sums);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), platform::ErrorInvalidData());
    EXPECT_FALSE(sums.present);
  }
}

// A path as UTF-8 bytes, whatever the system keeps it in.
std::string Utf8(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

TEST(IndexFileTest, RebuiltPathDropsTheLastSixCharacters) {
  // Characters are what the system's paths are made of: code points of UTF-8
  // names on Linux, UTF-16 code units on Windows.
  struct Row {
    std::u8string index, rebuilt;
  };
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
    EXPECT_EQ(Utf8(RebuiltPathFor(index)), Utf8(std::filesystem::path(r.rebuilt)));
  }
}

TEST(IndexFileTest, ReadSetsTheRebuiltPathFromTheIndexPath) {
  TempDir dir;
  WriteFile(dir / "clip.idx", std::vector<char>(24, 0));
  SplitInfo info;
  IndexChecksums sums;
  ASSERT_TRUE(
      ReadIndexFile(dir / "clip.idx", &info, &sums, karve::platform::SystemFileServices()).ok());
  EXPECT_EQ(info.strFilePath, dir / "cl");
}

#ifndef _WIN32
// Runs `body` in a child whose address space may grow by `headroom` bytes
// at most, and gives its exit code (-1 when it did not exit by itself). An
// allocation past that ends the child with kOutOfMemory.
constexpr int kOutOfMemory = 3;
int ExitCodeWithHeadroom(std::uint64_t headroom, const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) ::_exit(4);
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + headroom;
    const rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(5);
    try {
      ::_exit(body());
    } catch (const std::bad_alloc&) {
      ::_exit(kOutOfMemory);
    }
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Indexes with a trailer that take no disk space: the 48 bytes of the head
// and the trailer's start, nothing but holes after them, and, for a sound
// one, the check of all that at the end. A reader that holds the index, or
// one hash per part it claims, runs out of the memory it is given.
TEST(IndexFileTest, ACraftedSparseIndexIsReadInLittleMemory) {
  TempDir dir;
  struct Row {
    const char* name;
    std::uint64_t total, block;
    bool sound;  // the trailer's own check holds: the index is read
  };
  const Row rows[] = {
      // 2^31 - 1 one-byte parts: 34 GB of index for 2 GiB, more parts than
      // any split of 2 GiB has.
      {"a count past what its total has", kMaxPartCount, 1, false},
      // 2^22 parts of a 4 TiB file: 64 MiB of hashes.
      {"a large index whose check fails", (std::uint64_t{1} << 22) * kMiB, kMiB, false},
      {"a large index whose check holds", (std::uint64_t{1} << 22) * kMiB, kMiB, true},
  };
  constexpr std::uint64_t kHeadroom = 32 * kMiB;  // half the hashes of the large ones
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const SplitInfo plan{r.total, r.block, BlockCountFor(r.total, r.block), dir / "f"};
    const std::uint64_t n = plan.ullBlockCount;
    const std::uint64_t size = IndexFileSizeFor(n);
    std::array<std::byte, 48> start{};
    const auto head = Encoded(plan, IndexChecksums{});  // the 24 bytes
    std::copy(head.begin(), head.end(), start.begin());
    const std::byte fixed[24] = {std::byte{'K'},
                                 std::byte{'A'},
                                 std::byte{'R'},
                                 std::byte{'V'},
                                 std::byte{'E'},
                                 std::byte{'S'},
                                 std::byte{'U'},
                                 std::byte{'M'},
                                 std::byte{1},
                                 {},
                                 {},
                                 {},
                                 std::byte{1}};
    std::copy(std::begin(fixed), std::end(fixed), start.begin() + 24);
    for (int i = 0; i < 8; ++i) start[40 + i] = static_cast<std::byte>((n >> (8 * i)) & 0xff);
    const auto index = IndexPathFor(plan.strFilePath);
    {
      std::ofstream out(index, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(start.data()), start.size());
    }
    std::filesystem::resize_file(index, size);
    if (r.sound) {
      Hasher check;
      check.Update(start.data(), start.size());
      const std::vector<std::byte> zeros(kMiB);
      for (std::uint64_t left = size - 16 - start.size(); left > 0;) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        check.Update(zeros.data(), chunk);
        left -= chunk;
      }
      const auto bytes = check.Digest().Bytes();
      std::fstream out(index, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(size - 16));
      out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const int code = ExitCodeWithHeadroom(kHeadroom, [&] {
      SplitInfo info;
      IndexChecksums sums;
      const Status s = ReadIndexFile(index, &info, &sums, karve::platform::SystemFileServices());
      if (!r.sound) return s.code() == platform::ErrorInvalidData() ? 0 : 1;
      Hash128 last{1, 1};
      if (!s.ok() || !sums.present || sums.parts.size() != n ||
          !sums.parts.Get(n - 1, &last).ok() || last != Hash128{})
        return 2;
      return 0;
    });
    EXPECT_EQ(code, 0) << (code == kOutOfMemory ? "out of memory" : "not the expected result");
    std::filesystem::remove(index);
  }
}
#endif

TEST(IndexFileTest, PartNamesArePlainDecimal) {
  EXPECT_EQ(Utf8(PartPathFor("/v/clip.mp4", 1)), "/v/clip.mp4.PART_1");
  EXPECT_EQ(Utf8(PartPathFor("/v/clip.mp4", 9)), "/v/clip.mp4.PART_9");
  EXPECT_EQ(Utf8(PartPathFor("/v/clip.mp4", 10)), "/v/clip.mp4.PART_10");
  EXPECT_EQ(Utf8(PartPathFor("/v/%s%d", 12)), "/v/%s%d.PART_12");
  EXPECT_EQ(Utf8(PartPathFor("f", 2147483647)), "f.PART_2147483647");
  EXPECT_EQ(Utf8(IndexPathFor("/v/%n.mp4")), "/v/%n.mp4.INDEX");
}

}  // namespace
}  // namespace karve
