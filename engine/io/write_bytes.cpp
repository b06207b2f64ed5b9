/*
 * Turns one positioned write into a Status about the caller's path; empty data succeeds without a
 * call to the file services.
 */
#include "engine/io/write_bytes.h"

namespace karve {

Status WriteBytesAt(platform::FileServices& fs, platform::FileHandle file, std::uint64_t offset,
                    std::span<const std::byte> data, const std::filesystem::path& path) {
  if (!data.empty() && !fs.WriteAt(file, offset, data.data(), data.size()))
    return Status::Failure(fs.LastError(), path, "cannot write the file");
  return Status::Ok();
}

}  // namespace karve
