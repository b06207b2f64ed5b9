// Reading a range of a file into a sink, a chunk at a time: what every
// read-back and every hash of a file's bytes comes down to.
#ifndef KARVE_PLATFORM_READ_RANGE_H_
#define KARVE_PLATFORM_READ_RANGE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file_services.h"

namespace karve::platform {

// Receives bytes in file order: each window copied, each chunk read.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Update(const std::byte* data, std::size_t length) = 0;
};

// The buffer a range is read through: small enough to stay in the cache
// while it is hashed, large enough that the calls cost nothing next to the
// bytes.
inline constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// Reads [offset, offset + length) of `file` through `buffer`, a buffer's
// size at a time, and hands each chunk to `sink` in order. False when a read
// fails (FileServices::LastError() on this thread has the code); the chunks
// before it have been handed over.
bool ReadRangeInto(FileServices& fs, FileHandle file, std::uint64_t offset, std::uint64_t length,
                   ByteSink* sink, std::span<std::byte> buffer);

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_READ_RANGE_H_
