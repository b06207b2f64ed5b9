// ISA-L's code as the recovery coder's parts use it: the stripes the coder
// works in, its aligned shard buffers, a group's code matrix and tables, and
// the rows that rebuild missing parts. Compiled with ISA-L only; used by
// recovery_encoder, shard_repair and group_rebuild alone.
#ifndef KARVE_ENGINE_RECOVERY_ISAL_CODE_H_
#define KARVE_ENGINE_RECOVERY_ISAL_CODE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/recovery/recovery_code.h"
#include "engine/status.h"
#include "engine/io/large_buffer.h"

namespace karve::isal_code {

// Stripes are multiples of this, and no shorter: ISA-L's vector code wants
// at least 32 bytes, and the last stripe of a block takes what is left.
inline constexpr std::size_t kStripeAlign = 64;
// Longer stripes gain nothing; shorter calls cost a little more each.
inline constexpr std::size_t kMaxStripe = 4u << 20;

Status Invalid(std::string what);

// The stripe for `buffers` buffers within `budget` bytes, no longer than a
// block.
std::size_t StripeFor(std::size_t budget, std::size_t buffers, std::uint64_t block);

// A byte buffer on a cache line, as the vector code reads it best, and on
// kShardMemoryAlignment, as writes around the system's cache need it; in
// huge pages where the system has them, as its first touch costs less so.
class AlignedBuffer {
 public:
  AlignedBuffer() = default;
  explicit AlignedBuffer(std::size_t size) : memory_(size) {}

  unsigned char* data() { return reinterpret_cast<unsigned char*>(memory_.data()); }
  std::size_t size() const { return memory_.size(); }
  void Zero() {
    if (memory_.data() != nullptr) std::memset(memory_.data(), 0, memory_.size());
  }

 private:
  static_assert(LargeBuffer::kAlignment % kShardMemoryAlignment == 0);
  LargeBuffer memory_;
};

// The code of a group of k parts: ISA-L's Cauchy matrix, k + N rows of k,
// the identity on top and the recovery rows below.
std::vector<unsigned char> CodeMatrix(unsigned k, unsigned n);

// ISA-L's expanded tables for `rows` rows of k coefficients each.
std::vector<unsigned char> Tables(unsigned k, unsigned rows, unsigned char* coefficients);

inline std::span<std::byte> Bytes(unsigned char* data, std::size_t length) {
  return {reinterpret_cast<std::byte*>(data), length};
}

inline std::string PartName(std::uint64_t part) { return "part " + std::to_string(part + 1); }

// The coefficients that rebuild the d missing parts from the k shards read:
// the k - d present parts P, then d recovery shards R. As y_R = C_RP x_P +
// C_RD x_D, x_D = M y_R + (M C_RP) x_P with M the inverse of C_RD, so only a
// d x d matrix is inverted (a k x k inversion costs a tenth of a second for
// a full group), and ISA-L forms M C_RP as it would code bytes. One row of
// k coefficients per missing part, in the order of `sources`.
bool RebuildRows(const std::vector<unsigned char>& matrix, unsigned k,
                 const std::vector<unsigned>& sources, const std::vector<unsigned>& missing,
                 std::vector<unsigned char>& rows);

}  // namespace karve::isal_code

#endif  // KARVE_ENGINE_RECOVERY_ISAL_CODE_H_
