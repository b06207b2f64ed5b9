// What every engine test starts from: the support headers, their helpers'
// names in the tests' own namespace, and the messages the engine shows.
#ifndef KARVE_TESTS_SUPPORT_ENGINE_TEST_H_
#define KARVE_TESTS_SUPPORT_ENGINE_TEST_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/index/index_file.h"
#include "engine/progress_observer.h"
#include "tests/support/error_codes.h"
#include "tests/support/faulty_file_services.h"
#include "tests/support/operations.h"
#include "tests/support/temp_dir.h"

namespace karve::testing {

// The messages an Owner was shown, in order.
using Messages = std::vector<std::string>;

// The message a failure with `code` shows: "Error Code:2", or with another
// of the engine's prefixes ("lpMapAddr Error Code:").
inline std::string Code(int code) { return "Error Code:" + std::to_string(code); }
inline std::string Code(const char* prefix, int code) { return prefix + std::to_string(code); }

// The index file for `plan`, for tests that write or damage one by hand.
inline std::vector<std::byte> Encoded(const SplitInfo& plan) {
  std::vector<std::byte> bytes;
  const Status s = EncodeIndexFile(plan, &bytes);
  EXPECT_TRUE(s.ok()) << s.what();
  return bytes;
}

// Writes the index file for `plan` at IndexPathFor(plan.strFilePath) as it
// stands, with no set around it: for tests that craft an index by hand.
inline void WriteIndex(const SplitInfo& plan) {
  const std::vector<std::byte> bytes = Encoded(plan);
  std::vector<char> chars(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) chars[i] = static_cast<char>(bytes[i]);
  WriteFile(IndexPathFor(plan.strFilePath), chars);
}

// Every part hash the plan's checksums hold, read from the index if need be.
inline std::vector<Hash128> HashesOf(const SplitInfo& plan) {
  std::vector<Hash128> hashes(static_cast<std::size_t>(plan.checksums.parts.size()));
  for (std::size_t k = 0; k < hashes.size(); ++k) {
    const Status s = plan.checksums.parts.Get(k, &hashes[k]);
    EXPECT_TRUE(s.ok()) << s.what();
  }
  return hashes;
}

// How much of `path` the system's cache holds; nullopt where it cannot say.
inline std::optional<std::uint64_t> CachedOf(const std::filesystem::path& path) {
  platform::FileServices& fs = platform::SystemFileServices();
  platform::ScopedFile file(fs, fs.OpenForRead(path));
  std::uint64_t size = 0;
  std::uint64_t cached = 0;
  if (!file.valid() || !fs.GetSize(file.get(), &size) ||
      !fs.CachedBytes(file.get(), 0, size, &cached))
    return std::nullopt;
  return cached;
}

// What a front end is told, checked as it comes: never less than before,
// never past the total.
class ProgressLog : public ProgressObserver {
 public:
  bool OnProgress(std::uint64_t done, std::uint64_t total) override {
    EXPECT_GE(done, last_);
    EXPECT_LE(done, total);
    last_ = done;
    total_ = total;
    ++calls_;
    return true;
  }
  std::uint64_t last_ = 0, total_ = 0;
  int calls_ = 0;
};

// Answers false at its k-th call (never, for 0) and true before it: a user
// who presses Cancel after k - 1 windows.
class StopAt : public ProgressObserver {
 public:
  explicit StopAt(int k) : k_(k) {}
  bool OnProgress(std::uint64_t, std::uint64_t) override { return ++calls != k_; }
  int calls = 0;

 private:
  int k_;
};

}  // namespace karve::testing

namespace karve {

namespace codes = testing::codes;
using testing::CachedOf;
using testing::Call;
using testing::CallName;
using testing::CanCutMappedFiles;
using testing::Code;
using testing::CopyPath;
using testing::CopyPathName;
using testing::CutMappedFile;
using testing::Encoded;
using testing::FaultyFileServices;
using testing::HashesOf;
using testing::IndexFileSizeFor;
using testing::kEveryCopyPath;
using testing::kMiB;
using testing::MakeSparseFile;
using testing::Messages;
using testing::NamesIn;
using testing::NoTemporaryFiles;
using testing::PatternBytes;
using testing::PlanFor;
using testing::ProgressLog;
using testing::ReadFile;
using testing::RecordingOwner;
using testing::RevertFile;
using testing::RevertToStream;
using testing::RevertWithoutIndex;
using testing::SameBytes;
using testing::SplitFile;
using testing::SplitStream;
using testing::StopAt;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteIndex;
using testing::WritePatternFile;
#ifndef _WIN32
using testing::WithStandardOutput;
#endif

}  // namespace karve

#endif  // KARVE_TESTS_SUPPORT_ENGINE_TEST_H_
