// The buffer each system's stream copy reads through where the kernel cannot
// move a stream's bytes itself.
#ifndef KARVE_PLATFORM_STREAM_BUFFER_H_
#define KARVE_PLATFORM_STREAM_BUFFER_H_

#include <cstddef>
#include <memory>

namespace karve::platform {

inline constexpr std::size_t kStreamChunk = std::size_t{1} << 20;

// One buffer of kStreamChunk bytes per thread, made on its first use.
inline std::byte* StreamBuffer() {
  thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[kStreamChunk]);
  return buffer.get();
}

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_STREAM_BUFFER_H_
