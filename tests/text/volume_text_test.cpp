// A volume's shortfall in words: the engine gives the figures, both front
// ends show these lines.
#include "text/volume_text.h"

#include <gtest/gtest.h>

#include <string>

#include "text/messages.h"

namespace karve::text {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// Held in 64 bits because 4 * kGiB is 2^32, one more than a 32-bit unsigned value can hold.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// ByteSize's single decimal would turn 4 GiB - 1 into "4.0 GiB", hiding that a file of exactly 4
// GiB does not fit, so a limit one byte short gets its own wording.
TEST(VolumeTextTest, LimitsOneByteShortOfAWholeGiBReadAsSuch) {
  const struct {
    std::uint64_t limit;
    const char* want;
  } cases[] = {
      {4 * kGiB - 1, "4 GiB - 1 byte"},  // FAT32
      {2 * kGiB - 1, "2 GiB - 1 byte"},
      {4 * kGiB, "4.0 GiB"},
      {kGiB - 2, "1.0 GiB"},  // two short: as ByteSize         {1000, "1000 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSizeLimitText(c.limit), c.want) << c.limit;
}

TEST(VolumeTextTest, EachShortfallSaysItsFiguresAndWhere) {
  // 4 GiB is 4096 MiB, so under a limit one byte lower the largest block in whole MiB is 4095.
  VolumeShortfall fat{.limit = VolumeShortfall::Limit::kFileSize,
                      .folder = "/media/stick",
                      .file_system = "FAT32",
                      .max_file_size = 4 * kGiB - 1,
                      .largest_block = 4095 * kMiB};
  EXPECT_EQ(ShortfallText(fat),
            "FAT32 holds files up to 4 GiB - 1 byte: choose a block of at most 4095 MiB");
  // Without a file system name the sentence must still have a subject, so it starts with "This
  // volume".
  fat.file_system.clear();
  fat.max_file_size = 2 * kGiB - 1;
  fat.largest_block = 2047 * kMiB;
  EXPECT_EQ(ShortfallText(fat),
            "This volume holds files up to 2 GiB - 1 byte: choose a block of at most 2047 MiB");

  // A room shortfall is worded from need and free alone; 3 * kMiB / 2 multiplies first, giving
  // exactly 1.5 MiB.
  VolumeShortfall room{.limit = VolumeShortfall::Limit::kRoom,
                       .folder = "/media/my stick",
                       .need = 3 * kMiB,
                       .free = 3 * kMiB / 2};
  EXPECT_EQ(ShortfallText(room), "needs 3.0 MiB, 1.5 MiB free on '/media/my stick'");
  room.folder.clear();
  EXPECT_EQ(ShortfallText(room), "needs 3.0 MiB, 1.5 MiB free on the current folder");
}

TEST(VolumeTextTest, TheFailureLineWordsTheShortfallAndKeepsItsCodeAndLaterNotes) {
  // The folder in the figures also becomes the status's path, and the code stays the plain
  // disk-full one.
  const Status full = Status::Shortfall(
      platform::ErrorDiskFull(),
      {.limit = VolumeShortfall::Limit::kRoom, .folder = "/out", .need = 2048, .free = 1024});
  EXPECT_FALSE(full.ok());
  EXPECT_EQ(full.code(), platform::ErrorDiskFull());
  EXPECT_EQ(full.path(), "/out");
  EXPECT_EQ(FailureAccount(full), "needs 2.0 KiB, 1.0 KiB free on '/out'");
  EXPECT_EQ(FailureAccount(full.Noted("nothing was written")),
            "needs 2.0 KiB, 1.0 KiB free on '/out'; nothing was written");
  // A failure told anew is about something else: its own words only.
  EXPECT_EQ(FailureAccount(full.Retold("/other", "retold")), "retold");
  // The same code without figures keeps its own message: the shortfall carried selects the
  // wording, not the error code.
  EXPECT_EQ(FailureAccount(Status::Failure(platform::ErrorDiskFull(), "/x", "plain")), "plain");
}

}  // namespace
}  // namespace karve::text
