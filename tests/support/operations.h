// The engine's operations as the dialog shows them, for tests that check
// what a user sees: each runs the engine, then words its Status and result
// through app/owner.h's Report into a RecordingOwner, giving 1 or 0. Their
// defaults (the real disk, no observer, kTestSplit and kTestRevert) are the
// tests' own: the engine's entry points have none.
#ifndef KARVE_TESTS_SUPPORT_OPERATIONS_H_
#define KARVE_TESTS_SUPPORT_OPERATIONS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/owner.h"
#include "engine/read/join_without_index.h"
#include "engine/read/revert_file.h"
#include "engine/read/stream_revert.h"
#include "engine/write/split_file.h"
#include "engine/write/stream_split.h"
#include "platform/file_services.h"

namespace karve::testing {

// Durable runs that write around the cache from the first byte, where the
// file services let them: the small files of the tests reach the path a
// user's large ones take. A test of what the front ends run passes
// SplitOptions{} or RevertOptions{}.
inline constexpr SplitOptions kTestSplit{.around_cache_from = 0};
inline constexpr RevertOptions kTestRevert{.around_cache_from = 0};

// Records every message shown, and the failures and rebuilt parts noted.
class RecordingOwner : public Owner {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void NoteFailure(const Status& detail) override { failures.push_back(detail); }
  std::vector<std::string> messages;
  std::vector<Status> failures;
};

inline int SplitFile(RecordingOwner& owner, const SplitInfo& info,
                     ProgressObserver* progress = nullptr,
                     platform::FileServices& fs = platform::SystemFileServices(),
                     const std::filesystem::path& output_base = {},
                     const SplitOptions& options = kTestSplit) {
  SplitResult result;
  const Status s = karve::SplitFile(info, progress, fs, output_base, options, &result);
  return Report(owner, s, SplitOkMessage(result.read_back));
}

inline int SplitStream(RecordingOwner& owner, const StreamSource& source, std::uint64_t block_size,
                       const std::filesystem::path& output_base, SplitInfo* written,
                       ProgressObserver* progress = nullptr,
                       platform::FileServices& fs = platform::SystemFileServices(),
                       const StreamSplitOptions& options = {}) {
  SplitResult result;
  const Status s =
      karve::SplitStream(source, block_size, output_base, progress, fs, options, &result);
  if (s.ok() && written != nullptr) *written = result.written;
  return Report(owner, s, SplitOkMessage(result.read_back));
}

inline int RevertFile(RecordingOwner& owner, const SplitInfo& info, const IndexChecksums& sums,
                      ProgressObserver* progress = nullptr,
                      platform::FileServices& fs = platform::SystemFileServices(),
                      const std::filesystem::path& output = {},
                      const RevertOptions& options = kTestRevert) {
  RevertResult result;
  const Status s = karve::RevertFile(info, sums, progress, fs, output, options, &result);
  return ReportRevert(owner, s, result.rebuilt);
}

inline int RevertToStream(RecordingOwner& owner, const SplitInfo& info, const IndexChecksums& sums,
                          ProgressObserver* progress = nullptr,
                          platform::FileServices& fs = platform::SystemFileServices(),
                          const RevertOptions& options = kTestRevert) {
  RevertResult result;
  const Status s = karve::RevertToStream(info, sums, progress, fs, options, &result);
  return ReportRevert(owner, s, result.rebuilt);
}

inline int RevertWithoutIndex(RecordingOwner& owner, const std::filesystem::path& file,
                              SplitInfo* plan, ProgressObserver* progress = nullptr,
                              platform::FileServices& fs = platform::SystemFileServices(),
                              const std::filesystem::path& output = {},
                              const RevertOptions& options = kTestRevert) {
  RevertResult result;
  const Status s = karve::RevertWithoutIndex(file, plan, progress, fs, output, options, &result);
  return ReportRevert(owner, s, result.rebuilt);
}

}  // namespace karve::testing

#endif  // KARVE_TESTS_SUPPORT_OPERATIONS_H_
