// The one plain write at an offset that the set's writers share.
#ifndef KARVE_ENGINE_IO_WRITE_BYTES_H_
#define KARVE_ENGINE_IO_WRITE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/status.h"
#include "platform/file_services.h"

namespace karve {

// Writes `data` at `offset` of `file`; a failure is about `path`.
Status WriteBytesAt(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                    std::span<const std::byte> data, const std::filesystem::path& path);

}  // namespace karve

#endif  // KARVE_ENGINE_IO_WRITE_BYTES_H_
