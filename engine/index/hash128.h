// The hash of parts and of whole files: XXH3, 128 bits.
//
// Hashing is pure computation over bytes in memory and cannot fail. A Hasher
// takes bytes in order, in pieces of any size, and gives the same hash as
// HashBytes over them at once; both are the hash `xxh128sum` prints for those
// bytes.
#ifndef KARVE_ENGINE_INDEX_HASH128_H_
#define KARVE_ENGINE_INDEX_HASH128_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/byte_sink.h"

namespace karve {

struct Hash128 {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  friend bool operator==(const Hash128&, const Hash128&) = default;

  // The canonical form: high half first, most significant byte first. The
  // hex of it is what `xxh128sum` prints for the same bytes.
  std::array<std::byte, 16> Bytes() const;
  static Hash128 FromBytes(const std::byte* bytes);
  std::string ToHex() const;
};

// A running XXH3-128 over bytes handed to it in order.
class Hasher final : public ByteSink {
 public:
  Hasher();
  ~Hasher() override;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  void Reset();
  void Update(const std::byte* data, std::size_t length) override;
  Hash128 Digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Hash128 HashBytes(const std::byte* data, std::size_t length);

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_HASH128_H_
