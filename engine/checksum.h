// Checksums of parts and of whole files: XXH3, 128 bits.
//
// Pure computation over bytes in memory: nothing here touches a file, and
// nothing here can fail. A Hasher takes bytes in order, in pieces of any
// size, and gives the same hash as HashBytes over them at once; both are the
// hash `xxh128sum` prints for those bytes. IndexChecksums is what an index
// carries of them (engine/index_file.h encodes and decodes it).
#ifndef KARVE_ENGINE_CHECKSUM_H_
#define KARVE_ENGINE_CHECKSUM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_copy.h"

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
class Hasher final : public platform::ByteSink {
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

// Hands the same bytes to two sinks: a part's hash and the whole file's.
class TeeSink final : public platform::ByteSink {
 public:
  TeeSink(platform::ByteSink& a, platform::ByteSink& b) : a_(a), b_(b) {}
  void Update(const std::byte* data, std::size_t length) override {
    a_.Update(data, length);
    b_.Update(data, length);
  }

 private:
  platform::ByteSink& a_;
  platform::ByteSink& b_;
};

// What an index says of the bytes: one hash per part that holds data, in
// part order, and one of the whole file. Absent in a 24-byte index.
struct IndexChecksums {
  bool present = false;
  std::vector<Hash128> parts;
  Hash128 file;
};

}  // namespace karve

#endif  // KARVE_ENGINE_CHECKSUM_H_
