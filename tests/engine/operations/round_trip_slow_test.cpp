// Split then revert of a file past 4 GiB: offsets that need all 64 bits.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/index/index_file.h"
#include "engine/read/revert_file.h"
#include "engine/write/split_file.h"
#include "tests/support/engine_test.h"

namespace karve {
namespace {

// Five GiB, mostly holes: offsets past 4 GiB in the source, the parts and the
// output. Slow (it writes the holes out as parts), so it carries a label.
TEST(RoundTripSlowTest, FilePastFourGiB) {
  TempDir dir;
  const auto file = dir / "big";
  constexpr std::uint64_t kSize = (5ull << 30) + 12345;
  constexpr std::uint64_t kBlock = (4ull << 30) + 65536 + 3;  // a part past 4 GiB, unaligned
  {
    MakeSparseFile(file, kSize);
    // Marks near each boundary that matters. Streams take 64-bit offsets
    // where `long` (fseek) has 32 bits.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    for (std::uint64_t at : std::initializer_list<std::uint64_t>{0, (4ull << 30) - 8, kBlock - 8,
                                                                 kBlock, kSize - 64}) {
      const auto bytes = PatternBytes(at, 64);
      f.seekp(static_cast<std::streamoff>(at));
      f.write(bytes.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(64, kSize - at)));
    }
    ASSERT_TRUE(f.good());
  }
  const auto original = [&](std::uint64_t at) {
    std::ifstream f(file, std::ios::binary);
    std::vector<char> b(64);
    f.seekg(static_cast<std::streamoff>(at));
    f.read(b.data(), 64);
    b.resize(static_cast<std::size_t>(f.gcount()));
    return b;
  };
  std::vector<std::vector<char>> marks;
  const std::uint64_t at_list[] = {0, (4ull << 30) - 8, kBlock - 8, kBlock, kSize - 64};
  for (auto at : at_list) marks.push_back(original(at));

  RecordingOwner owner;
  const SplitInfo plan = PlanFor(file, kBlock);
  ASSERT_EQ(plan.ullBlockCount, 2u);
  ASSERT_EQ(SplitFile(owner, plan), 1);
  EXPECT_EQ(std::filesystem::file_size(PartPathFor(file, 1)), kBlock);
  EXPECT_EQ(std::filesystem::file_size(PartPathFor(file, 2)), kSize - kBlock);
  std::filesystem::remove(file);

  SplitInfo back;
  ASSERT_TRUE(ReadIndexFile(IndexPathFor(file), &back, karve::platform::SystemFileServices()).ok());
  ASSERT_EQ(RevertFile(owner, back), 1);
  ASSERT_EQ(std::filesystem::file_size(file), kSize);
  for (std::size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(original(at_list[i]), marks[i]) << i;
  EXPECT_EQ(owner.messages, (std::vector<std::string>{"Karve OK.", "Revert OK."}));
}

}  // namespace
}  // namespace karve
