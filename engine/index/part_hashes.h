// The part hashes an index vouches for, held in memory or left in the index.
#ifndef KARVE_ENGINE_INDEX_PART_HASHES_H_
#define KARVE_ENGINE_INDEX_PART_HASHES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/index/hash128.h"
#include "engine/status.h"

namespace karve {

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

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_PART_HASHES_H_
