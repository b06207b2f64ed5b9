/*
 * Feeds a range of a file to a sink through the caller's buffer. HashRange passes a hasher down as
 * the sink, ReadRange cuts the range into windows and makes a Status of a failure, and
 * ReadRangeInto does the reads. Each chunk overwrites the one before, so a sink must be done with
 * the bytes when Update returns.
 */
#include "engine/io/read_range.h"

#include <algorithm>

#include "engine/index/split_plan.h"

namespace karve {

bool ReadRangeInto(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                   std::uint64_t length, ByteSink* sink, std::span<std::byte> buffer) {
  for (std::uint64_t at = 0; at < length;) {
    // `buffer` must not be empty: chunks of 0 would never end the loop.
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - at, buffer.size()));
    if (!fs.ReadAt(file, offset + at, buffer.data(), chunk)) return false;
    sink->Update(buffer.data(), chunk);
    at += chunk;
  }
  return true;
}

Status ReadRange(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                 std::uint64_t length, ByteSink* sink, std::span<std::byte> buffer,
                 const std::filesystem::path& path, const char* what, ProgressCount* progress) {
  // Without `progress` the whole range is one window.
  const std::uint64_t window = progress != nullptr ? MAP_WINDOW_SIZE : length;
  for (std::uint64_t at = 0; at < length;) {
    const std::uint64_t n = std::min(length - at, window);
    if (!ReadRangeInto(fs, file, offset + at, n, sink, buffer))
      return Status::Failure(fs.LastError(), path, what);
    at += n;
    // A stop seen here cancels even after the last window.
    if (progress != nullptr && !progress->Advance(n)) return CancelledStatus(path);
  }
  return Status::Ok();
}

Status HashRange(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                 std::uint64_t length, std::span<std::byte> buffer,
                 const std::filesystem::path& path, const char* what, Hash128* out,
                 ProgressCount* progress) {
  Hasher hasher;
  if (Status s = ReadRange(fs, file, offset, length, &hasher, buffer, path, what, progress);
      !s.ok())
    return s;
  *out = hasher.Digest();
  return Status::Ok();
}

}  // namespace karve
