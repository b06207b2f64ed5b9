// Reading a range of a file into a sink (a hash, mostly), a chunk at a
// time: what every read-back and every hash of a file's bytes comes down to.
// ReadRangeInto is the bare loop, for the reading threads; ReadRange gives a
// failure as a Status about the file, and counts a run's progress a window
// at a time, with a stop seen between windows.
#ifndef KARVE_ENGINE_IO_READ_RANGE_H_
#define KARVE_ENGINE_IO_READ_RANGE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/byte_sink.h"
#include "engine/index/hash128.h"
#include "engine/io/progress_count.h"
#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// The buffer a range is read through: small enough to stay in the cache
// while it is hashed, large enough that the calls cost nothing next to the
// bytes.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Reads [offset, offset + length) of `file` through `buffer`, a buffer's
// size at a time, and hands each chunk to `sink` in order. False when a read
// fails (FileServices::LastError() on this thread has the code); the chunks
// before it have been handed over.
bool ReadRangeInto(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                   std::uint64_t length, ByteSink* sink, std::span<std::byte> buffer);

// Reads [offset, offset + length) of `file` through `buffer` into `sink`.
// A failed read fails with the system's code, about `path`, saying `what`;
// with `progress`, every window of at most MAP_WINDOW_SIZE is counted, and a
// stop asked for ends the read with CancelledStatus(path).
Status ReadRange(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                 std::uint64_t length, ByteSink* sink, std::span<std::byte> buffer,
                 const std::filesystem::path& path, const char* what,
                 ProgressCount* progress = nullptr);

// ReadRange into a hash of its own: *out is the hash of the range's bytes.
Status HashRange(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                 std::uint64_t length, std::span<std::byte> buffer,
                 const std::filesystem::path& path, const char* what, Hash128* out,
                 ProgressCount* progress = nullptr);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_READ_RANGE_H_
