// The count of bytes done in a run, which lets a front end watch it and
// stop it between windows.
#ifndef KARVE_ENGINE_IO_PROGRESS_COUNT_H_
#define KARVE_ENGINE_IO_PROGRESS_COUNT_H_

#include <cstdint>
#include <filesystem>

#include "engine/progress_observer.h"
#include "engine/status.h"

namespace karve {

class ProgressCount {
 public:
  ProgressCount(ProgressObserver* observer, std::uint64_t total)
      : observer_(observer), total_(total) {}
  // Adds `bytes` to what is done; false when the observer asks to stop.
  bool Advance(std::uint64_t bytes) {
    done_ += bytes;
    return observer_ == nullptr || observer_->OnProgress(done_, total_);
  }

 private:
  ProgressObserver* observer_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
};

// The failure a stop asked for by the observer is: ErrorCancelled() about
// `path`, the file being written.
Status CancelledStatus(const std::filesystem::path& path);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_PROGRESS_COUNT_H_
