// The checksums a split writes into the index and what a revert and the part
// check make of them: the trailer reads back as written and any damage to it
// is refused, the whole file's hash is the one `xxh128sum` prints, and a part
// whose bytes changed is named before any output takes its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/index/index_checksums.h"
#include "engine/index/index_file.h"
#include "engine/io/part_check.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

std::vector<char> AsChars(const std::vector<std::byte>& v) {
  std::vector<char> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<char>(v[i]);
  return out;
}

// The index of old for the plan: its 24 bytes alone.
std::vector<std::byte> HeadOf(SplitInfo plan) {
  plan.checksums = {};
  return Encoded(plan);
}

Hash128 HashOf(const std::vector<char>& bytes) {
  Hasher h;
  h.Update(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
  return h.Digest();
}

// A plan with made-up but distinct checksums, one per part that holds data.
SplitInfo PlanWithChecksums(const std::filesystem::path& file, std::uint64_t total,
                            std::uint64_t block) {
  SplitInfo info{total, block, BlockCountFor(total, block), file};
  info.checksums.present = true;
  for (std::uint64_t n = 0; n < info.ullBlockCount; ++n)
    info.checksums.parts.push_back({0x0102030405060708ull * (n + 1), ~n});
  info.checksums.file = {0xfeedface, 0xdeadbeef};
  return info;
}

TEST(ChecksumTest, HashesAreThoseXxh128sumPrints) {
  // Known answers of the tool, for the empty input and for "abc".
  EXPECT_EQ(HashOf({}).ToHex(), "99aa06d3014798d86001c324468d497f");
  EXPECT_EQ(HashOf({'a', 'b', 'c'}).ToHex(), "06b05ab6733a618578af5f94892f3950");
  const Hash128 h = HashOf({'a', 'b', 'c'});
  EXPECT_EQ(Hash128::FromBytes(h.Bytes().data()), h);
  // Handed over in pieces or at once, the same bytes give the same hash.
  const auto bytes = PatternBytes(0, 3 * kMiB + 5);
  Hasher pieces;
  for (std::size_t at = 0; at < bytes.size(); at += 777777)
    pieces.Update(reinterpret_cast<const std::byte*>(bytes.data()) + at,
                  std::min<std::size_t>(777777, bytes.size() - at));
  EXPECT_EQ(pieces.Digest(),
            HashBytes(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

TEST(ChecksumTest, IndexTrailerReadsBackAsWritten) {
  TempDir dir;
  const struct {
    std::uint64_t total, block;
  } rows[] = {{0, kMiB}, {1, kMiB}, {5 * kMiB + 3, kMiB}, {(5ull << 30) + 1, 1ull << 32}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.total);
    const SplitInfo plan = PlanWithChecksums(dir / "f", r.total, r.block);
    const auto bytes = Encoded(plan);
    ASSERT_EQ(bytes.size(), IndexFileSizeFor(plan.ullBlockCount));
    WriteFile(dir / "f.INDEX", AsChars(bytes));
    SplitInfo back;
    const Status read =
        ReadIndexFile(dir / "f.INDEX", &back, karve::platform::SystemFileServices());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.code(), 0);
    EXPECT_EQ(back.ullTotalSize, plan.ullTotalSize);
    EXPECT_EQ(back.ullBlockSize, plan.ullBlockSize);
    EXPECT_EQ(back.ullBlockCount, plan.ullBlockCount);
    EXPECT_TRUE(back.checksums.present);
    EXPECT_EQ(HashesOf(back), HashesOf(plan));
    EXPECT_EQ(back.checksums.file, plan.checksums.file);
    EXPECT_EQ(back.strIndexPath, dir / "f.INDEX");
    // The first 24 bytes are the old index, for any reader of it.
    const auto head = HeadOf(plan);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  }
}

TEST(ChecksumTest, EveryFlippedBitOfATrailerIndexIsRefused) {
  // From the first byte of the numbers to the last of the check, the tag
  // included: a flip must not be read as another plan, other checksums or
  // an index without checksums. Every bit in memory; one bit of each byte
  // through the file, whose reader checks lengths before it reads on.
  TempDir dir;
  const auto good = Encoded(PlanWithChecksums(dir / "f", 3 * kMiB + 5, kMiB));
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      auto bytes = good;
      bytes[at] ^= static_cast<std::byte>(1 << bit);
      SplitInfo decoded;
      EXPECT_EQ(DecodeIndexFile(bytes.data(), bytes.size(), &decoded).code(),
                platform::ErrorInvalidData())
          << "byte " << at << " bit " << bit;
      if (bit != static_cast<int>(at % 8)) continue;
      WriteFile(dir / "f.INDEX", AsChars(bytes));
      SplitInfo info{7, 8, 9, {}};
      const Status read =
          ReadIndexFile(dir / "f.INDEX", &info, karve::platform::SystemFileServices());
      EXPECT_FALSE(read.ok()) << "byte " << at << " bit " << bit;
      EXPECT_EQ(read.code(), platform::ErrorInvalidData()) << "byte " << at << " bit " << bit;
      EXPECT_EQ(info.ullTotalSize, 7u);
      EXPECT_FALSE(info.checksums.present);
    }
  }
}

TEST(ChecksumTest, TrailerCutOrLengthenedIsRefused) {
  TempDir dir;
  const auto good = Encoded(PlanWithChecksums(dir / "f", 3 * kMiB + 5, kMiB));
  for (const std::size_t size : {std::size_t{32}, std::size_t{48}, good.size() - 16,
                                 good.size() - 1, good.size() + 1, good.size() + 16}) {
    SCOPED_TRACE(size);
    auto bytes = good;
    bytes.resize(size, std::byte{0});
    WriteFile(dir / "f.INDEX", AsChars(bytes));
    SplitInfo info;
    const Status read =
        ReadIndexFile(dir / "f.INDEX", &info, karve::platform::SystemFileServices());
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.code(), platform::ErrorInvalidData());
  }
}

TEST(ChecksumTest, TrailerClaimingMorePartsThanItsTotalHasIsRefused) {
  // Sound in every other way, but with blocks below the smallest a split
  // uses: more parts than any split of 3 MiB has, so a crafted count.
  TempDir dir;
  const auto bytes = Encoded(PlanWithChecksums(dir / "f", 3 * kMiB, kMiB / 2));
  SplitInfo decoded;
  EXPECT_EQ(DecodeIndexFile(bytes.data(), bytes.size(), &decoded).code(),
            platform::ErrorInvalidData());
  WriteFile(dir / "f.INDEX", AsChars(bytes));
  SplitInfo info;
  EXPECT_EQ(ReadIndexFile(dir / "f.INDEX", &info, karve::platform::SystemFileServices()).code(),
            platform::ErrorInvalidData());
  EXPECT_FALSE(info.checksums.present);
}

TEST(ChecksumTest, SplitWritesTheWholeFilesHashAndEachPartsHash) {
  TempDir dir;
  const auto file = dir / "data.bin";
  constexpr std::uint64_t kSize = 23 * kMiB + 5;
  WritePatternFile(file, kSize);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, 12 * kMiB)), 1);
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
  ASSERT_TRUE(info.checksums.present);
  const auto whole = ReadFile(file);
  EXPECT_EQ(info.checksums.file.ToHex(), HashOf(whole).ToHex());
  ASSERT_EQ(info.checksums.parts.size(), 2u);
  for (int n = 1; n <= 2; ++n)
    EXPECT_EQ(HashesOf(info)[n - 1], HashOf(ReadFile(PartPathFor(file, n)))) << n;
#ifndef _WIN32
  // The tool itself says the same. It is part of the test setup (package
  // xxhash): without it this check fails rather than passing unchecked.
  FILE* tool = ::popen(("xxh128sum '" + file.string() + "' 2>/dev/null").c_str(), "r");
  ASSERT_NE(tool, nullptr) << std::strerror(errno);
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, tool) != nullptr;
  const int status = ::pclose(tool);
  ASSERT_TRUE(got && status == 0) << "xxh128sum did not run (is package xxhash installed?)";
  EXPECT_EQ(std::string(line).substr(0, 32), info.checksums.file.ToHex());
#endif
}

// A part whose bytes changed after the split, on each copy path.
struct Flip {
  std::uint64_t size, block;
  int part;
  std::uint64_t at;  // in the part
};

TEST(ChecksumTest, FlippedByteInAPartIsNamedAndNoOutputTakesItsName) {
  const Flip flips[] = {
      {5 * kMiB + 3, kMiB, 1, 0},                // the very first byte
      {5 * kMiB + 3, kMiB, 3, kMiB / 2},         // inside a middle part
      {5 * kMiB + 3, kMiB, 6, 2},                // the last byte of a 3-byte part
      {23 * kMiB, 12 * kMiB, 1, 10 * kMiB + 1},  // the second window of a part
  };
  for (const bool views : {false, true}) {
    for (const Flip& f : flips) {
      SCOPED_TRACE(::testing::Message() << f.size << " part " << f.part << " at " << f.at
                                        << (views ? " views" : " kernel"));
      TempDir dir;
      const auto file = dir / "f";
      WritePatternFile(file, f.size);
      RecordingOwner split_owner;
      ASSERT_EQ(SplitFile(split_owner, PlanFor(file, f.block)), 1);
      const auto part = PartPathFor(file, f.part);
      auto bytes = ReadFile(part);
      bytes[f.at] ^= 0x20;
      WriteFile(part, bytes);
      WriteFile(file, {'k', 'e', 'e', 'p'});
      const auto names = NamesIn(dir.path());
      SplitInfo info;
      ASSERT_TRUE(
          ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());

      FaultyFileServices fs;
      fs.TakePath(views ? CopyPath::kViews : CopyPath::kKernel);
      RecordingOwner owner;
      EXPECT_EQ(RevertFile(owner, info, nullptr, fs), 0);
      EXPECT_EQ(owner.messages,
                Messages{"Error Code:" + std::to_string(platform::ErrorChecksum())});
      ASSERT_EQ(owner.failures.size(), 1u);
      EXPECT_EQ(owner.failures[0].code(), platform::ErrorChecksum());
      EXPECT_EQ(owner.failures[0].path(), part);
      EXPECT_EQ(owner.failures[0].what(), "checksum mismatch");
      EXPECT_EQ(ReadFile(file), (std::vector<char>{'k', 'e', 'e', 'p'}));
      EXPECT_EQ(NamesIn(dir.path()), names);
      EXPECT_TRUE(fs.AllReleased());

      // Sizes alone find nothing wrong; a compare names the part.
      PartCheck sizes;
      ASSERT_TRUE(
          CheckParts(info, false, &sizes, nullptr, karve::platform::SystemFileServices()).ok());
      EXPECT_TRUE(sizes.ok());
      EXPECT_FALSE(sizes.checksums_compared);
      PartCheck check;
      ASSERT_TRUE(
          CheckParts(info, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
      ASSERT_EQ(check.problems.size(), 1u);
      EXPECT_EQ(check.problems[0].number, f.part);
      EXPECT_EQ(check.problems[0].path, part);
      EXPECT_EQ(check.problems[0].state, PartState::kMismatch);
      EXPECT_EQ(check.problems[0].code, platform::ErrorChecksum());
      EXPECT_STREQ(PartProblemText(check.problems[0].state), "checksum mismatch");
      EXPECT_FALSE(check.checksums_compared);
    }
  }
}

TEST(ChecksumTest, SoundPartsPassTheCompare) {
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 5 * kMiB + 3);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
  PartCheck check;
  ASSERT_TRUE(CheckParts(info, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
  EXPECT_TRUE(check.ok());
  EXPECT_TRUE(check.checksums_compared);
  EXPECT_EQ(check.parts_needed, 6u);
  EXPECT_EQ(check.ids.size(), 6u);
}

TEST(ChecksumTest, PartsCheckedOneByOneAreWhatProvesTheRebuild) {
  // A revert checks every part against its own hash; the hash of the whole
  // file is for people comparing with xxh128sum and is not read back. So an
  // index whose whole-file hash is off still rebuilds the exact bytes, and
  // only from parts that each match.
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  RecordingOwner split_owner;
  ASSERT_EQ(SplitFile(split_owner, PlanFor(file, kMiB)), 1);
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
  info.checksums.file.low ^= 1;
  WriteFile(IndexPathFor(file), AsChars(Encoded(info)));
  WriteFile(file, {'k', 'e', 'e', 'p'});
  SplitInfo reread;
  ASSERT_TRUE(
      ReadIndexFile(IndexPathFor(file), &reread, karve::platform::SystemFileServices()).ok());

  RecordingOwner owner;
  EXPECT_EQ(RevertFile(owner, reread), 1);
  EXPECT_TRUE(SameBytes(ReadFile(file), PatternBytes(0, 3 * kMiB)));
  EXPECT_TRUE(NoTemporaryFiles(dir.path()));
}

TEST(ChecksumTest, IndexOfTwentyFourBytesRevertsUnverified) {
  // An index without a trailer, as older splits wrote it: the parts are
  // used as they are, even one that changed since.
  TempDir dir;
  const auto file = dir / "f";
  WritePatternFile(file, 3 * kMiB);
  RecordingOwner owner;
  ASSERT_EQ(SplitFile(owner, PlanFor(file, kMiB)), 1);
  SplitInfo info;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &info, karve::platform::SystemFileServices()).ok());
  WriteFile(IndexPathFor(file), AsChars(HeadOf(info)));
  auto part = ReadFile(PartPathFor(file, 2));
  part[5] ^= 1;
  WriteFile(PartPathFor(file, 2), part);
  SplitInfo old;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &old, karve::platform::SystemFileServices()).ok());
  EXPECT_FALSE(old.checksums.present);
  PartCheck check;
  ASSERT_TRUE(CheckParts(old, true, &check, nullptr, karve::platform::SystemFileServices()).ok());
  EXPECT_TRUE(check.ok());
  EXPECT_FALSE(check.checksums_compared);
  RecordingOwner revert_owner;
  ASSERT_EQ(RevertFile(revert_owner, old), 1);
  auto expected = PatternBytes(0, 3 * kMiB);
  expected[kMiB + 5] ^= 1;
  EXPECT_TRUE(SameBytes(ReadFile(file), expected));
}

}  // namespace
}  // namespace karve
