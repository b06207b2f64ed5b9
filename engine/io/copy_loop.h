// The one windowed copy that split, revert and repair share.
//
// CopyWindows returns ok once every byte is copied. Otherwise it stops at the
// first window that fails and returns a Status with the copy's code,
// naming the side that failed (the source's or the destination's path, text
// and message format from CopySides), or ErrorCancelled() about the
// destination when the observer asked to stop; the bytes already copied stay
// where they are, and removing them is the caller's part.
#ifndef KARVE_ENGINE_IO_COPY_LOOP_H_
#define KARVE_ENGINE_IO_COPY_LOOP_H_

#include <cstdint>
#include <filesystem>

#include "engine/io/progress_count.h"
#include "engine/status.h"
#include "platform/file_services.h"
#include "engine/io/window_copy.h"

namespace karve {

// How a failure on each side of a copy is shown.
struct CopySides {
  std::filesystem::path source;
  FailureSite source_site;
  const char* source_what;
  std::filesystem::path destination;
  FailureSite destination_site;
  const char* destination_what;
};

// Copies `length` bytes in windows of at most MAP_WINDOW_SIZE, each handed to
// `sink` (may be null) and counted in `progress`; stops between windows when
// the observer asks.
Status CopyWindows(WindowCopy& copy, std::uint64_t from_offset, std::uint64_t to_offset,
                   std::uint64_t length, ByteSink* sink, ProgressCount& progress,
                   const CopySides& sides);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_COPY_LOOP_H_
