/*
 * Walks a byte range window by window, passing each window to the WindowCopy and its size to the
 * progress count, and turns the first fault into a Status about the side it came from.
 */
#include "engine/io/copy_loop.h"

#include <algorithm>

#include "engine/index/split_plan.h"

namespace karve {

Status CopyWindows(WindowCopy& copy, std::uint64_t from_offset, std::uint64_t to_offset,
                   std::uint64_t length, ByteSink* sink, ProgressCount& progress,
                   const CopySides& sides) {
  for (std::uint64_t at = 0; at < length;) {
    const std::uint64_t window = std::min(length - at, MAP_WINDOW_SIZE);
    switch (copy.Copy(from_offset + at, to_offset + at, window, sink)) {
      case WindowResult::kDone:
        break;
      case WindowResult::kSourceFault:
        return Status::Failure(copy.error(), sides.source, sides.source_what, sides.source_site);
      case WindowResult::kDestinationFault:
        return Status::Failure(copy.error(), sides.destination, sides.destination_what,
                               sides.destination_site);
    }
    at += window;
    // Asked after the last window too, so a stop can be returned though every byte is copied.
    if (!progress.Advance(window)) return CancelledStatus(sides.destination);
  }
  return Status::Ok();
}

}  // namespace karve
