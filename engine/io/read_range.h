// The engine's read of a range of a file into a sink (a hash, mostly), on
// platform::ReadRangeInto: a failure as a Status about the file, and a run's
// progress counted a window at a time, with a stop seen between windows.
#ifndef KARVE_ENGINE_IO_READ_RANGE_H_
#define KARVE_ENGINE_IO_READ_RANGE_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/index/hash128.h"
#include "engine/io/progress_count.h"
#include "engine/status.h"
#include "platform/file_services.h"
#include "platform/read_range.h"

namespace karve {

// Reads [offset, offset + length) of `file` through `buffer` into `sink`.
// A failed read fails with the system's code, about `path`, saying `what`;
// with `progress`, every window of at most MAP_WINDOW_SIZE is counted, and a
// stop asked for ends the read with CancelledStatus(path).
Status ReadRange(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                 std::uint64_t length, platform::ByteSink* sink, std::span<std::byte> buffer,
                 const std::filesystem::path& path, const char* what,
                 ProgressCount* progress = nullptr);

// ReadRange into a hash of its own: *out is the hash of the range's bytes.
Status HashRange(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                 std::uint64_t length, std::span<std::byte> buffer,
                 const std::filesystem::path& path, const char* what, Hash128* out,
                 ProgressCount* progress = nullptr);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_READ_RANGE_H_
