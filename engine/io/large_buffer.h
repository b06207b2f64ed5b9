// Memory for a run's large buffers: aligned for writes around the cache,
// and in huge pages where the system has them. The first touch of each
// small page costs dearly on some virtual machines: 32 MiB took 85 ms to
// fill in 4 KiB pages here, 2 to 7 ms in 2 MiB ones.
#ifndef KARVE_ENGINE_IO_LARGE_BUFFER_H_
#define KARVE_ENGINE_IO_LARGE_BUFFER_H_

#include <cstddef>
#include <utility>

namespace karve {

class LargeBuffer {
 public:
  // At least this aligned, so any unit a file takes unbuffered writes in
  // (platform::kMaxUnbufferedAlignment) fits.
  static constexpr std::size_t kAlignment = 65536;

  LargeBuffer() = default;
  // Throws std::bad_alloc when the memory cannot be had.
  explicit LargeBuffer(std::size_t size);
  ~LargeBuffer();
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        alignment_(other.alignment_) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(alignment_, other.alignment_);
    return *this;
  }

  std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t alignment_ = kAlignment;
};

}  // namespace karve

#endif  // KARVE_ENGINE_IO_LARGE_BUFFER_H_
