/*
 * Loops over a file range, refilling one caller-owned buffer, so the sink must use each chunk
 * before Update returns.
 */
#include "platform/read_range.h"

#include <algorithm>

namespace karve::platform {

bool ReadRangeInto(FileServices& fs, FileHandle file, std::uint64_t offset, std::uint64_t length,
                   ByteSink* sink, std::span<std::byte> buffer) {
  for (std::uint64_t at = 0; at < length;) {
    // The buffer must not be empty, or the loop never advances; 2.5 MiB through 1 MiB goes as 1, 1
    // and 0.5.
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - at, buffer.size()));
    if (!fs.ReadAt(file, offset + at, buffer.data(), chunk)) return false;
    sink->Update(buffer.data(), chunk);
    at += chunk;
  }
  return true;
}

}  // namespace karve::platform
