// Test helpers: a private folder per test and small file utilities.
#ifndef KARVE_TESTS_SUPPORT_TEMP_DIR_H_
#define KARVE_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/index/split_plan.h"
#include "platform/file_services.h"

namespace karve::testing {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Deterministic bytes that differ at every offset within a 4 GiB span, so a
// part copied to the wrong place shows up.
std::vector<char> PatternBytes(std::uint64_t offset, std::size_t length);
void WriteFile(const std::filesystem::path& p, const std::vector<char>& bytes);
void WritePatternFile(const std::filesystem::path& p, std::uint64_t size);
std::vector<char> ReadFile(const std::filesystem::path& p);
// Gives the file `size` bytes that take no disk space: a file of the
// system's services, or a path (created when missing).
void MakeSparse(platform::FileHandle file, std::uint64_t size);
void MakeSparseFile(const std::filesystem::path& p, std::uint64_t size);

// Whether another program can cut a file short while it is mapped, as on
// Linux. Windows refuses (ERROR_USER_MAPPED_FILE); under Wine the host's own
// file system still can, which is how a mapped page comes to fail there.
bool CanCutMappedFiles();
// Cuts the file to `size` bytes as another program would; throws when it
// cannot.
void CutMappedFile(const std::filesystem::path& p, std::uint64_t size);

// The names in a folder, sorted, without the folder.
std::vector<std::string> NamesIn(const std::filesystem::path& folder);
// No name in the folder that says its file is unfinished.
::testing::AssertionResult NoTemporaryFiles(const std::filesystem::path& folder);
// The size of the index a split writes for a file of `parts` parts.
std::uint64_t IndexFileSizeFor(std::uint64_t parts);

// Equal bytes, or where they first differ (printing whole files helps nobody).
::testing::AssertionResult SameBytes(const std::vector<char>& actual,
                                     const std::vector<char>& expected);

// The plan the dialog makes: the file measured, then `block` by the rule.
SplitInfo PlanFor(const std::filesystem::path& path, std::uint64_t block);

#ifndef _WIN32
// Runs `run` with standard output sent to a new file at `path`; gives what
// `run` gave.
int WithStandardOutput(const std::filesystem::path& path, const std::function<int()>& run);
#endif

}  // namespace karve::testing

#endif  // KARVE_TESTS_SUPPORT_TEMP_DIR_H_
