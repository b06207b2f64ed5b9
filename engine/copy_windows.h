// The one windowed copy that split and revert share, and the count of bytes
// done that lets a front end watch a run and stop it between windows.
//
// CopyWindows returns ok once every byte is copied. Otherwise it stops at the
// first window that fails and returns a Status with the copy's code,
// naming the side that failed (the source's or the destination's path, text
// and message format from CopySides), or ErrorCancelled() about the
// destination when the observer asked to stop; the bytes already copied stay
// where they are, and removing them is the caller's part.
#ifndef KARVE_ENGINE_COPY_WINDOWS_H_
#define KARVE_ENGINE_COPY_WINDOWS_H_

#include <cstdint>
#include <filesystem>

#include "engine/owner.h"
#include "engine/status.h"
#include "platform/file_services.h"
#include "platform/window_copy.h"

namespace karve {

class RunProgress {
 public:
  RunProgress(ProgressObserver* observer, std::uint64_t total)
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

// How a failure on each side of a copy is shown.
struct CopySides {
  std::filesystem::path source;
  const char* source_format;
  const char* source_what;
  std::filesystem::path destination;
  const char* destination_format;
  const char* destination_what;
};

Status CancelledStatus(const std::filesystem::path& path);

// Copies `length` bytes in windows of at most MAP_WINDOW_SIZE, each handed to
// `sink` (may be null) and counted in `progress`; stops between windows when
// the observer asks.
Status CopyWindows(platform::WindowCopy& copy, std::uint64_t from_offset, std::uint64_t to_offset,
                   std::uint64_t length, platform::ByteSink* sink, RunProgress& progress,
                   const CopySides& sides);

}  // namespace karve

#endif  // KARVE_ENGINE_COPY_WINDOWS_H_
