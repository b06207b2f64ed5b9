// Checksums of parts and of whole files: XXH3, 128 bits.
//
// Hashing is pure computation over bytes in memory and cannot fail. A Hasher
// takes bytes in order, in pieces of any size, and gives the same hash as
// HashBytes over them at once; both are the hash `xxh128sum` prints for those
// bytes. IndexChecksums is what an index carries of them (engine/index_file.h
// encodes and decodes it); its part hashes may stay in the index file, and
// reading one of those is the only call here that can fail.
#ifndef KARVE_ENGINE_CHECKSUM_H_
#define KARVE_ENGINE_CHECKSUM_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/status.h"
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

// The hashes of the parts that hold data, in part order: held in memory
// (what a split computes, what an index in memory decodes to), or left in an
// index file that was read and checked, kept open and read a run of hashes
// at a time when asked. So no index, however many parts it claims, sets how
// much memory reading it takes. Copies share the open index. The trailer's
// own check was made when the index was read; a hash read later is what the
// file holds then, and each part is still compared against it.
class PartHashes {
 public:
  // Hands out hashes that are not held: those of an open index file.
  class Source {
   public:
    virtual ~Source() = default;
    // Stores the hash of part `k + 1` in *out; `k` is below the count the
    // PartHashes was made with.
    virtual Status Read(std::uint64_t k, Hash128* out) const = 0;
  };

  PartHashes() = default;
  explicit PartHashes(std::vector<Hash128> held) : held_(std::move(held)) {}
  PartHashes(std::shared_ptr<const Source> source, std::uint64_t count)
      : source_(std::move(source)), count_(count) {}

  // Adds a hash after the last; for hashes held in memory.
  void push_back(const Hash128& h) { held_.push_back(h); }
  std::uint64_t size() const { return source_ ? count_ : held_.size(); }
  // Stores the hash of part `k + 1` (`k` < size()) in *out. A hash held in
  // memory is always there; one left in the index fails when the index can no
  // longer be read, with the system's code, about the index, and *out as it
  // was.
  Status Get(std::uint64_t k, Hash128* out) const {
    if (source_) return source_->Read(k, out);
    *out = held_[static_cast<std::size_t>(k)];
    return Status::Ok();
  }

 private:
  std::vector<Hash128> held_;
  std::shared_ptr<const Source> source_;
  std::uint64_t count_ = 0;
};

// The recovery files an index vouches for (engine/recovery_code.h lays them
// out): how many, the parts in a full group, each file's length and hash.
// count 0: the set has none.
struct RecoveryPlan {
  unsigned count = 0;
  unsigned group_capacity = 0;
  std::uint64_t file_size = 0;
  std::vector<Hash128> hashes;  // one per recovery file, in file order
};

// What an index says of the bytes: one hash per part that holds data, in
// part order, and one of the whole file. Absent in a 24-byte index.
struct IndexChecksums {
  bool present = false;
  PartHashes parts;
  Hash128 file;
  RecoveryPlan recovery;
};

}  // namespace karve

#endif  // KARVE_ENGINE_CHECKSUM_H_
