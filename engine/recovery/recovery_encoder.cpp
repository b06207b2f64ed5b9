/*
 * Turns a set's parts, fed strictly in byte order, into N recovery shards for each group of parts.
 * Each piece fed is multiplied and added into all N shards at once, so no part has to be kept.
 * With enough memory a group's shards are held whole and written when its last part ends;
 * otherwise each stripe is read from the recovery files, added to and written back. One State
 * carries the position, the coding tables and the first failure, which later calls return again.
 * Finish only confirms that all parts arrived.
 */
#include "engine/recovery/recovery_code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/recovery/isal_code.h"
#include "platform/file_services.h"

namespace karve {

using namespace isal_code;  // NOLINT: the coder's own vocabulary

bool RecoveryAvailable() { return true; }

struct RecoveryEncoder::State {
  RecoveryLayout layout;
  RecoveryFileIo& files;
  bool in_place = false;
  std::size_t stripe = 0;  // in place: bytes per file per read-add-write

  // The next byte expected.
  std::uint64_t part = 0;
  std::uint64_t offset = 0;
  // The first failure, kept because half-updated shards cannot be continued: later Feed and Finish
  // calls return it without touching the files.
  Status failure;

  unsigned tables_k = 0;  // the group size `tables` are for
  std::vector<unsigned char> tables;
  // In memory: N shards of a block, shard j at j * block. In place: N
  // stripes, stripe j at j * stripe.
  AlignedBuffer buffer;
  std::vector<unsigned char*> shards;

  State(const RecoveryLayout& l, RecoveryFileIo& f) : layout(l), files(f) {}

  Status Fail(Status status) {
    failure = status;
    return status;
  }

  // Builds tables only when the group size changes, for instance at a shorter last group. The
  // matrix has k coefficients a row and its first k rows are skipped: with k = 4 the recovery rows
  // start at coefficient 16.
  void UseGroupSize(unsigned k) {
    if (tables_k == k) return;
    std::vector<unsigned char> matrix = CodeMatrix(k, layout.recovery_count);
    tables = Tables(k, layout.recovery_count, matrix.data() + static_cast<std::size_t>(k) * k);
    tables_k = k;
  }

  // Adds one piece of part `index` into all shards through `shards`, which the caller must have
  // pointed at the right bytes. Those bytes must be zero or the sum of the group's earlier parts.
  // The cast only suits the library's signature: the data is read, not written.
  void Add(unsigned k, unsigned index, const std::byte* data, std::size_t length) {
    ec_encode_data_update(
        static_cast<int>(length), static_cast<int>(k), static_cast<int>(layout.recovery_count),
        static_cast<int>(index), tables.data(),
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(data)), shards.data());
  }

  Status WriteShards(std::uint64_t at, std::size_t stride, std::size_t length) {
    for (unsigned j = 0; j < layout.recovery_count; ++j) {
      const auto bytes = Bytes(buffer.data() + j * stride, length);
      if (Status s = files.WriteRecovery(j, at, bytes); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Status FeedInMemory(PartPlace place, unsigned k, const std::byte* data, std::size_t length) {
    const std::size_t block = static_cast<std::size_t>(layout.block_size);
    // The buffer still holds the last group's shards; without this the new group would be added
    // onto them. Bytes a short part never reaches get nothing added, which equals padding it with
    // zeros.
    if (place.index == 0 && offset == 0) buffer.Zero();
    for (unsigned j = 0; j < layout.recovery_count; ++j)
      shards[j] = buffer.data() + j * block + offset;
    Add(k, place.index, data, length);
    return Status::Ok();
  }

  Status FeedInPlace(PartPlace place, unsigned k, const std::byte* data, std::size_t length) {
    const std::uint64_t at = RecoveryShardOffset(layout, place.group) + offset;
    for (unsigned j = 0; j < layout.recovery_count; ++j) shards[j] = buffer.data() + j * stripe;
    if (place.index == 0) {
      // The group's first part is the first to reach these bytes.
      std::memset(buffer.data(), 0, stripe * layout.recovery_count);
    } else {
      // Later parts add to the sums the earlier ones left in the files, so these are read back
      // first.
      for (unsigned j = 0; j < layout.recovery_count; ++j)
        if (Status s = files.ReadRecovery(j, at, Bytes(shards[j], length)); !s.ok()) return s;
    }
    Add(k, place.index, data, length);
    return WriteShards(at, stripe, length);
  }

  // The part just fed whole is the last of its group: the group's shards
  // are complete.
  Status FinishGroup(PartPlace place, std::uint64_t length) {
    const std::uint64_t at = RecoveryShardOffset(layout, place.group);
    if (!in_place)
      return WriteShards(at, static_cast<std::size_t>(layout.block_size),
                         static_cast<std::size_t>(layout.block_size));
    // In place, a group of one short part has not reached the rest of its
    // block: the zeros it is padded with code to zeros.
    if (place.index != 0 || length == layout.block_size) return Status::Ok();
    std::memset(buffer.data(), 0, stripe * layout.recovery_count);
    // With a block of 100, a stripe of 40 and a part of 30, this writes 40 bytes at 30 and 30
    // bytes at 70.
    for (std::uint64_t o = length; o < layout.block_size; o += stripe) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(stripe, layout.block_size - o));
      if (Status s = WriteShards(at + o, stripe, n); !s.ok()) return s;
    }
    return Status::Ok();
  }
};

RecoveryEncoder::RecoveryEncoder(const RecoveryLayout& layout, RecoveryFileIo& files,
                                 std::size_t memory_budget)
    : state_(std::make_unique<State>(layout, files)) {
  State& s = *state_;
  const unsigned n = layout.recovery_count;
  s.shards.resize(n);
  s.in_place = !ShardsHeldInMemory(layout, memory_budget);
  if (s.in_place) {
    s.stripe = StripeFor(memory_budget, n, layout.block_size);
    s.buffer = AlignedBuffer(s.stripe * n);
  } else if (layout.part_count > 0) {
    s.buffer = AlignedBuffer(static_cast<std::size_t>(layout.block_size) * n);
  }
}

RecoveryEncoder::~RecoveryEncoder() = default;

bool RecoveryEncoder::InPlace() const { return state_->in_place; }

Status RecoveryEncoder::Feed(std::uint64_t part, std::uint64_t offset,
                             std::span<const std::byte> data) {
  State& s = *state_;
  if (!s.failure.ok()) return s.failure;
  if (s.layout.recovery_count == 0) return s.Fail(Invalid("no recovery files are planned"));
  // After the last part s.part equals part_count, so the first test refuses further bytes even
  // where the position matches.
  if (part >= s.layout.part_count || part != s.part || offset != s.offset) {
    return s.Fail(Invalid("recovery coding expected " +
                          (s.part < s.layout.part_count
                               ? PartName(s.part) + " at byte " + std::to_string(s.offset)
                               : std::string("no more bytes")) +
                          ", got " + PartName(part) + " at byte " + std::to_string(offset)));
  }
  if (data.empty()) return Status::Ok();
  const std::uint64_t length = PartLength(s.layout, part);
  if (data.size() > length - offset)
    return s.Fail(Invalid(PartName(part) + " is " + std::to_string(length) +
                          " bytes long; recovery coding got more"));

  const PartPlace place = PlaceOfPart(s.layout, part);
  const unsigned k = PartsInGroup(s.layout, place.group);
  s.UseGroupSize(k);
  const std::size_t chunk = s.in_place ? s.stripe : kMaxStripe;
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min(chunk, data.size() - done);
    Status status = s.in_place ? s.FeedInPlace(place, k, data.data() + done, n)
                               : s.FeedInMemory(place, k, data.data() + done, n);
    if (!status.ok()) return s.Fail(status);
    done += n;
    // Moved on after each chunk, as both feeding methods take their place in the shard from it:
    // 100 bytes with a stripe of 40 go in at 0, 40 and 80.
    s.offset += n;
  }
  if (s.offset == length) {
    // k is this group's own count, so a short last group is finished too. The position moves on
    // only after its shards are written.
    if (place.index + 1 == k) {
      if (Status status = s.FinishGroup(place, length); !status.ok()) return s.Fail(status);
    }
    ++s.part;
    s.offset = 0;
  }
  return Status::Ok();
}

// Writes nothing: Feed already wrote each group's shards by the time its last part ended.
Status RecoveryEncoder::Finish() {
  State& s = *state_;
  if (!s.failure.ok()) return s.failure;
  if (s.part < s.layout.part_count)
    return s.Fail(Invalid("recovery coding got " + PartName(s.part) + " up to byte " +
                          std::to_string(s.offset) + " only, of " +
                          std::to_string(PartLength(s.layout, s.part))));
  return Status::Ok();
}

}  // namespace karve
