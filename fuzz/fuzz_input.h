// What the fuzz targets share: the input read as numbers and bytes, and a
// scratch folder of the process's own for targets that need files.
#ifndef KARVE_FUZZ_FUZZ_INPUT_H_
#define KARVE_FUZZ_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>

namespace karve::fuzz {

// Takes numbers and bytes from the front of the input; past its end, zeros.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Number(int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{Byte()} << (8 * i);
    return v;
  }
  // A number from `low` to `high`, both included.
  std::uint64_t Between(std::uint64_t low, std::uint64_t high, int bytes) {
    return low + Number(bytes) % (high - low + 1);
  }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool Flag() { return (Byte() & 1) != 0; }
  // Up to `most` of the bytes left.
  std::span<const std::uint8_t> Bytes(std::size_t most) {
    const std::size_t n = std::min(most, size_ - at_);
    std::span<const std::uint8_t> out(data_ + at_, n);
    at_ += n;
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Bytes(size_ - at_); }
  std::size_t left() const { return size_ - at_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A folder for this process's files, on a memory file system where there
// is one, made on first use and removed when the process exits; the target
// empties it between inputs.
inline const std::filesystem::path& ScratchFolder() {
  // Never destroyed, so it is still there when the exit handler runs.
  static const std::filesystem::path* const folder = [] {
    const char* const shm = "/dev/shm";
    const std::filesystem::path base = std::filesystem::is_directory(shm)
                                           ? std::filesystem::path(shm)
                                           : std::filesystem::temp_directory_path();
    std::string name = (base / "karve-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    return new std::filesystem::path(name);
  }();
  static const bool removed_at_exit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return true;
  }();
  (void)removed_at_exit;
  return *folder;
}

// Empties the scratch folder for the next input.
inline void ClearScratch() {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchFolder()))
    std::filesystem::remove_all(entry.path());
}

}  // namespace karve::fuzz

#endif  // KARVE_FUZZ_FUZZ_INPUT_H_
