// Reading threads that serve one run together: a failure on one stops the
// others, and the copy that queues on any of them.
#include "engine/io/read_back.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/io/window_copy.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"

namespace karve {
namespace {

using karve::testing::Call;
using karve::testing::FaultyFileServices;
using karve::testing::kMiB;
using karve::testing::TempDir;
using karve::testing::WritePatternFile;
using platform::ScopedFile;

struct CountBytes : ByteSink {
  void Update(const std::byte*, std::size_t length) override { bytes += length; }
  std::uint64_t bytes = 0;
};

TEST(ReadBackTest, AFailedReadOnOneThreadStopsTheOtherAndItsCopies) {
  TempDir dir;
  WritePatternFile(dir / "part", 2 * kMiB);
  FaultyFileServices fs;
  ScopedFile part(fs, fs.OpenForRead(dir / "part"));
  ScopedFile output(fs, fs.CreateTemporary(dir / "output", 0600));
  ASSERT_TRUE(part.valid() && output.valid());
  ASSERT_TRUE(fs.SetLength(output.get(), 2 * kMiB));

  ReadBack::Team team;
  ReadBack first(fs, &team);
  ReadBack second(fs, &team);
  // The second thread held while the first fails, with a read queued behind.
  std::promise<void> release;
  second.Step(
      [held = release.get_future().share()] {
        held.wait();
        return 0;
      },
      1);
  CountBytes second_sink;
  second.Read(part.get(), 0, kMiB, &second_sink, 1);

  // Only the first thread reads now: the failure is its own.
  constexpr int kFault = 5;
  fs.FailNth(Call::kReadAt, 1, kFault);
  CountBytes first_sink;
  first.Read(part.get(), kMiB, kMiB, &first_sink, 2);
  const ReadBack::Failure failed = first.WaitAll();
  EXPECT_EQ(failed.code, kFault);
  EXPECT_EQ(failed.tag, 2u);
  EXPECT_EQ(team.first().code, kFault);

  // The second thread sees it before it starts its queued read, and says so.
  EXPECT_EQ(second.failure().code, kFault);
  release.set_value();
  const ReadBack::Failure seen = second.WaitAll();
  EXPECT_EQ(seen.code, kFault);
  EXPECT_EQ(seen.tag, 2u);
  EXPECT_EQ(second_sink.bytes, 0u);
  EXPECT_EQ(fs.calls(Call::kReadAt), 1);

  // A copy that queues its reads on the second thread stops at its next
  // window, with the first thread's code, and queues nothing more.
  {
    WindowCopy copy(fs, part.get(), output.get(), &second, 3);
    EXPECT_EQ(copy.Copy(0, 0, kMiB, &second_sink), WindowResult::kDestinationFault);
    EXPECT_EQ(copy.error(), kFault);
  }
  second.Read(part.get(), 0, kMiB, &second_sink, 4);
  EXPECT_EQ(second.WaitAll().code, kFault);
  EXPECT_EQ(second_sink.bytes, 0u);
  EXPECT_EQ(fs.calls(Call::kReadAt), 1);
}

// Without a team, a thread's failure is its own alone.
TEST(ReadBackTest, ThreadsOutsideATeamDoNotStopEachOther) {
  TempDir dir;
  WritePatternFile(dir / "part", kMiB);
  FaultyFileServices fs;
  ScopedFile part(fs, fs.OpenForRead(dir / "part"));
  ReadBack failing(fs);
  ReadBack other(fs);
  fs.FailNth(Call::kReadAt, 1, 5);
  CountBytes sink;
  failing.Read(part.get(), 0, kMiB, &sink, 1);
  EXPECT_EQ(failing.WaitAll().code, 5);
  other.Read(part.get(), 0, kMiB, &sink, 2);
  EXPECT_EQ(other.WaitAll().code, 0);
  EXPECT_EQ(sink.bytes, kMiB);
}

// A stopped queue runs nothing more: whoever waits on a job it dropped, or
// on one queued after it, hears of the stop, never of a success.
TEST(ReadBackTest, JobsAStopLeftUnrunFailAsCancelled) {
  TempDir dir;
  WritePatternFile(dir / "part", kMiB);
  FaultyFileServices fs;
  ScopedFile part(fs, fs.OpenForRead(dir / "part"));
  ASSERT_TRUE(part.valid());

  {  // Queued after the stop.
    ReadBack back(fs);
    back.Stop();
    CountBytes sink;
    back.Read(part.get(), 0, kMiB, &sink, 7);
    const ReadBack::Failure f = back.WaitAll();
    EXPECT_EQ(f.code, platform::ErrorCancelled());
    EXPECT_EQ(f.tag, 7u);
    EXPECT_EQ(sink.bytes, 0u);
  }
  {  // Dropped by the stop, behind a job under way, which still runs out.
    ReadBack back(fs);
    std::promise<void> started;
    std::promise<void> release;
    bool first_ran = false;
    back.Step(
        [&, held = release.get_future().share()] {
          started.set_value();
          held.wait();
          first_ran = true;
          return 0;
        },
        1);
    CountBytes sink;
    back.Read(part.get(), 0, kMiB, &sink, 2);
    started.get_future().wait();
    std::thread stopper([&] { back.Stop(); });
    // Stop waits for the job under way; a wait on the dropped one ends at once.
    const ReadBack::Failure f = back.Wait(2);
    release.set_value();
    stopper.join();
    EXPECT_EQ(f.code, platform::ErrorCancelled());
    EXPECT_EQ(f.tag, 2u);
    EXPECT_FALSE(f.in_step);
    EXPECT_TRUE(first_ran);
    EXPECT_EQ(sink.bytes, 0u);
    EXPECT_EQ(back.WaitAll().code, platform::ErrorCancelled());
  }
}

}  // namespace
}  // namespace karve
