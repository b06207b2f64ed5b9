// The set's lock: taken, or the run told why not. Only a read-only medium,
// where no run can write, lets a run go on without it.
#include "engine/io/set_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "engine/index/set_names.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace karve {
namespace {

using karve::testing::Call;
using karve::testing::FaultyFileServices;
using karve::testing::TempDir;

struct Watch : ProgressObserver {
  bool OnProgress(std::uint64_t, std::uint64_t) override { return true; }
  void OnUnlocked(const std::filesystem::path& set) override { unlocked.push_back(set); }
  std::vector<std::filesystem::path> unlocked;
};

#ifndef _WIN32
TEST(SetLockTest, ALockFileThatCannotBeOpenedFailsTheRunNamingIt) {
  TempDir dir;
  const auto base = dir / "f";
  for (const int code : {EMFILE, ENOSPC, EIO, EACCES}) {
    SCOPED_TRACE(code);
    for (const bool wait : {false, true}) {
      FaultyFileServices fs;
      fs.FailNth(Call::kLockSet, 1, code);
      Watch watch;
      SetLock lock(fs, base);
      const Status s = lock.Take(&watch, wait);
      ASSERT_TRUE(fs.failure_fired());
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.code(), code);
      EXPECT_EQ(s.path(), LockPathFor(base));
      EXPECT_FALSE(lock.held());
      EXPECT_FALSE(lock.unlocked());
      EXPECT_TRUE(watch.unlocked.empty());
      EXPECT_FALSE(SetLockHeldHere(LockPathFor(base)));
    }
  }
}

TEST(SetLockTest, AReadOnlyMediumGoesOnUnlockedAndSaysSo) {
  TempDir dir;
  const auto base = dir / "f";
  FaultyFileServices fs;
  fs.FailNth(Call::kLockSet, 1, EROFS);
  Watch watch;
  SetLock lock(fs, base);
  EXPECT_TRUE(lock.Take(&watch, true).ok());
  EXPECT_FALSE(lock.held());
  EXPECT_TRUE(lock.unlocked());
  ASSERT_EQ(watch.unlocked.size(), 1u);
  EXPECT_EQ(watch.unlocked[0], base);
  // Without an observer it goes on all the same.
  FaultyFileServices quiet;
  quiet.FailNth(Call::kLockSet, 1, EROFS);
  SetLock other(quiet, base);
  EXPECT_TRUE(other.Take(nullptr, false).ok());
  EXPECT_TRUE(other.unlocked());
}

#endif

// What is at the lock's name is not a regular file: the run fails at once,
// naming it, and leaves it where it was. A FIFO is never waited on.
TEST(SetLockTest, ANonFileAtTheLocksNameIsRefusedWithoutBlocking) {
  enum class Kind { kFolder, kFifo, kLinkToFile, kDanglingLink };
#ifdef _WIN32
  // Links at the name need a privilege the test has not.
  const Kind kinds[] = {Kind::kFolder};
#else
  const Kind kinds[] = {Kind::kFolder, Kind::kFifo, Kind::kLinkToFile, Kind::kDanglingLink};
#endif
  for (const Kind kind : kinds) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempDir dir;
    const auto base = dir / "f";
    const auto lock_path = LockPathFor(base);
    switch (kind) {
      case Kind::kFolder:
        std::filesystem::create_directory(lock_path);
        break;
      case Kind::kFifo:
#ifndef _WIN32
        ASSERT_EQ(::mkfifo(lock_path.c_str(), 0600), 0);
#endif
        break;
      case Kind::kLinkToFile:
        karve::testing::WriteFile(dir / "target", std::vector<char>{1, 2, 3});
        std::filesystem::create_symlink(dir / "target", lock_path);
        break;
      case Kind::kDanglingLink:
        std::filesystem::create_symlink(dir / "nowhere", lock_path);
        break;
    }
    for (const bool wait : {false, true}) {
      auto taking = std::async(std::launch::async, [&] {
        SetLock lock(platform::SystemFileServices(), base);
        const Status s = lock.Take(nullptr, wait);
        EXPECT_FALSE(lock.held());
        EXPECT_FALSE(lock.unlocked());
        return s;
      });
      if (taking.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
#ifndef _WIN32
        // Let a blocked open of the FIFO go, so the test ends.
        const int fd = ::open(lock_path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
#endif
        ADD_FAILURE() << "taking the lock blocked";
      }
      const Status s = taking.get();
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.path(), lock_path);
      if (kind == Kind::kFifo) {
        EXPECT_TRUE(s.IsNotRegularFile());
      }
      const auto status = std::filesystem::symlink_status(lock_path);
      EXPECT_TRUE(std::filesystem::exists(status)) << "the lock's name was removed";
      if (kind == Kind::kLinkToFile) {
        EXPECT_TRUE(std::filesystem::is_symlink(status));
        EXPECT_EQ(karve::testing::ReadFile(dir / "target"), (std::vector<char>{1, 2, 3}));
      }
      if (kind == Kind::kFolder) {
        EXPECT_TRUE(std::filesystem::is_directory(status));
      }
    }
  }
}

// A regular lock file, a run's own or one a killed run left, is taken.
TEST(SetLockTest, ARegularLockFileIsTakenAndLetGo) {
  TempDir dir;
  const auto base = dir / "f";
  karve::testing::WriteFile(LockPathFor(base), std::vector<char>{});
  {
    Watch watch;
    SetLock lock(platform::SystemFileServices(), base);
    ASSERT_TRUE(lock.Take(&watch, false).ok());
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(lock.unlocked());
    EXPECT_TRUE(watch.unlocked.empty());
    EXPECT_TRUE(SetLockHeldHere(LockPathFor(base)));
  }
  EXPECT_FALSE(SetLockHeldHere(LockPathFor(base)));
}

}  // namespace
}  // namespace karve
