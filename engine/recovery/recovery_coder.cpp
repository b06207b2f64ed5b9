#include "engine/recovery/recovery_code.h"

#include <isa-l/erasure_code.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/file_services.h"
#include "engine/io/large_buffer.h"

namespace karve {
namespace {

// Stripes are multiples of this, and no shorter: ISA-L's vector code wants
// at least 32 bytes, and the last stripe of a block takes what is left.
constexpr std::size_t kStripeAlign = 64;
// Longer stripes gain nothing; shorter calls cost a little more each.
constexpr std::size_t kMaxStripe = 4u << 20;

// The path is left empty, as the coder knows parts and recovery files by number only.
Status Invalid(std::string what) {
  return Status::Named(StatusKind::kInvalidData, {}, std::move(what));
}

// Shares the budget evenly, rounds down to the alignment, then clamps. With 1,000,000 bytes for 3
// buffers, 333,333 rounds down to 5208 * 64 = 333,312. A budget too small for 64 bytes per buffer
// still gives 64, so it is a target there and not a limit.
std::size_t StripeFor(std::size_t budget, std::size_t buffers, std::uint64_t block) {
  std::size_t stripe = budget / std::max<std::size_t>(buffers, 1) / kStripeAlign * kStripeAlign;
  stripe = std::clamp(stripe, kStripeAlign, kMaxStripe);
  // A block shorter than the stripe wins, even when it is not a multiple of the alignment: a
  // 40-byte block gives a stripe of 40.
  return static_cast<std::size_t>(std::min<std::uint64_t>(stripe, block));
}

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
std::vector<unsigned char> CodeMatrix(unsigned k, unsigned n) {
  // The coefficient of row r and column c is at r * k + c. The recovery rows depend on k as well
  // as on n, so a group with fewer parts needs a matrix of its own. Coefficients are single bytes
  // of a 256-element field, which limits k + n to 256.
  std::vector<unsigned char> matrix(static_cast<std::size_t>(k + n) * k);
  gf_gen_cauchy1_matrix(matrix.data(), static_cast<int>(k + n), static_cast<int>(k));
  return matrix;
}

// ISA-L's expanded tables for `rows` rows of k coefficients each.
std::vector<unsigned char> Tables(unsigned k, unsigned rows, unsigned char* coefficients) {
  // ISA-L expands a coefficient to 32 bytes of lookup tables: 10 parts and 4 rows take 1280 bytes.
  std::vector<unsigned char> tables(static_cast<std::size_t>(32) * k * rows);
  ec_init_tables(static_cast<int>(k), static_cast<int>(rows), coefficients, tables.data());
  return tables;
}

// A view only: it holds good until the buffer behind it is reused or freed.
std::span<std::byte> Bytes(unsigned char* data, std::size_t length) {
  return {reinterpret_cast<std::byte*>(data), length};
}

// Messages count parts from 1, while the code counts from 0.
std::string PartName(std::uint64_t part) { return "part " + std::to_string(part + 1); }

}  // namespace

bool RecoveryAvailable() { return true; }

// ---------------------------------------------------------------------------
// Encoding

struct RecoveryEncoder::State {
  RecoveryLayout layout;
  // Held by reference, so it must outlive the encoder; the layout above is a copy.
  RecoveryFileIo& files;
  // Set when N whole blocks do not fit the budget. The partial sums then live in the recovery
  // files and are read back for the later parts of a group.
  bool in_place = false;
  std::size_t stripe = 0;  // in place: bytes per file per read-add-write

  // The next byte expected.
  std::uint64_t part = 0;
  std::uint64_t offset = 0;
  // The first failure sticks: Feed and Finish return it from then on, as shards with a gap in them
  // cannot be completed.
  Status failure;

  // Starts at 0, which no group with parts has, so the first Feed with bytes builds the tables.
  unsigned tables_k = 0;  // the group size `tables` are for
  std::vector<unsigned char> tables;
  // In memory: N shards of a block, shard j at j * block. In place: N
  // stripes, stripe j at j * stripe.
  AlignedBuffer buffer;
  // Where the next Add puts its output, one pointer per recovery file. Both feed methods set them
  // before calling Add.
  std::vector<unsigned char*> shards;

  State(const RecoveryLayout& l, RecoveryFileIo& f) : layout(l), files(f) {}

  Status Fail(Status status) {
    failure = status;
    return status;
  }

  // Only the recovery rows go into the tables; the k * k identity bytes above them are skipped.
  // With k = 4 and 2 recovery files the matrix has 24 bytes and the recovery rows start at byte
  // 16. Groups of equal size share the tables.
  void UseGroupSize(unsigned k) {
    if (tables_k == k) return;
    std::vector<unsigned char> matrix = CodeMatrix(k, layout.recovery_count);
    tables = Tables(k, layout.recovery_count, matrix.data() + static_cast<std::size_t>(k) * k);
    tables_k = k;
  }

  // Multiplies the bytes by column `index` of the recovery rows and XORs the products into the
  // shards. The shards must start as zeros, and a byte may be added once only, since adding it
  // again cancels it. ISA-L takes a non-const source pointer but only reads through it. The length
  // is passed as an int, so callers cut the data into stripes first.
  void Add(unsigned k, unsigned index, const std::byte* data, std::size_t length) {
    ec_encode_data_update(
        static_cast<int>(length), static_cast<int>(k), static_cast<int>(layout.recovery_count),
        static_cast<int>(index), tables.data(),
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(data)), shards.data());
  }

  // `stride` is the distance between shards in the buffer, `length` what is written of each. They
  // differ for the last stripe of a block. Each shard goes to its own recovery file, at the same
  // offset `at`.
  Status WriteShards(std::uint64_t at, std::size_t stride, std::size_t length) {
    for (unsigned j = 0; j < layout.recovery_count; ++j) {
      const auto bytes = Bytes(buffer.data() + j * stride, length);
      if (Status s = files.WriteRecovery(j, at, bytes); !s.ok()) return s;
    }
    return Status::Ok();
  }

  // Shards build up over the whole group and nothing is written until FinishGroup. A part shorter
  // than the block adds nothing past its end, which equals padding it with zeros.
  Status FeedInMemory(PartPlace place, unsigned k, const std::byte* data, std::size_t length) {
    const std::size_t block = static_cast<std::size_t>(layout.block_size);
    // The buffer still holds the previous group's shards when a new group starts. Clearing it at
    // any later byte would lose what has been added.
    if (place.index == 0 && offset == 0) buffer.Zero();
    for (unsigned j = 0; j < layout.recovery_count; ++j)
      shards[j] = buffer.data() + j * block + offset;
    Add(k, place.index, data, length);
    return Status::Ok();
  }

  // Adds one piece to the shards held in the files: load the partial sums, add, write them back at
  // the same place. Feed cuts pieces to the stripe size, so `length` fits the space between two
  // shards in the buffer.
  Status FeedInPlace(PartPlace place, unsigned k, const std::byte* data, std::size_t length) {
    const std::uint64_t at = RecoveryShardOffset(layout, place.group) + offset;
    for (unsigned j = 0; j < layout.recovery_count; ++j) shards[j] = buffer.data() + j * stripe;
    if (place.index == 0) {
      // The group's first part is the first to reach these bytes.
      std::memset(buffer.data(), 0, stripe * layout.recovery_count);
    } else {
      // Later parts add to what the group's earlier parts left at these offsets. Starting from
      // zeros here would drop those parts from the code.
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
    // The whole block goes out in one write per file, including the bytes that a short part did
    // not reach.
    if (!in_place)
      return WriteShards(at, static_cast<std::size_t>(layout.block_size),
                         static_cast<std::size_t>(layout.block_size));
    // In place, a group of one short part has not reached the rest of its
    // block: the zeros it is padded with code to zeros.
    if (place.index != 0 || length == layout.block_size) return Status::Ok();
    std::memset(buffer.data(), 0, stripe * layout.recovery_count);
    // For a block of 1000 bytes and a lone part of 300, Feed has written bytes 0 to 299 and this
    // loop writes zeros to 300 through 999. Without it, those bytes would keep whatever the file
    // held before.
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

// Accepts the next bytes of the current part, in pieces of any size, but a piece may not cross
// into the next part: the caller splits it there. Any failure is final for the encoder.
Status RecoveryEncoder::Feed(std::uint64_t part, std::uint64_t offset,
                             std::span<const std::byte> data) {
  State& s = *state_;
  if (!s.failure.ok()) return s.failure;
  if (s.layout.recovery_count == 0) return s.Fail(Invalid("no recovery files are planned"));
  // Strict order is what lets the first byte of a group clear the shards and the last byte of a
  // group complete them. It also rules out adding bytes twice.
  if (part >= s.layout.part_count || part != s.part || offset != s.offset) {
    return s.Fail(Invalid("recovery coding expected " +
                          (s.part < s.layout.part_count
                               ? PartName(s.part) + " at byte " + std::to_string(s.offset)
                               : std::string("no more bytes")) +
                          ", got " + PartName(part) + " at byte " + std::to_string(offset)));
  }
  // An empty piece at the expected position is accepted and changes nothing.
  if (data.empty()) return Status::Ok();
  const std::uint64_t length = PartLength(s.layout, part);
  // Compared by subtraction so that the sum cannot overflow. The offset equals the expected one,
  // which goes back to 0 when a part is full, so the difference does not go below zero.
  if (data.size() > length - offset)
    return s.Fail(Invalid(PartName(part) + " is " + std::to_string(length) +
                          " bytes long; recovery coding got more"));

  const PartPlace place = PlaceOfPart(s.layout, part);
  const unsigned k = PartsInGroup(s.layout, place.group);
  s.UseGroupSize(k);
  // In place a piece must fit the stripe buffer; in memory the limit keeps the length within
  // ISA-L's int.
  const std::size_t chunk = s.in_place ? s.stripe : kMaxStripe;
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min(chunk, data.size() - done);
    Status status = s.in_place ? s.FeedInPlace(place, k, data.data() + done, n)
                               : s.FeedInMemory(place, k, data.data() + done, n);
    if (!status.ok()) return s.Fail(status);
    done += n;
    // Must advance with each piece, because both feed methods take their position in the shard
    // from s.offset.
    s.offset += n;
  }
  // The group is finished before the position moves on, as `place` and `length` still describe the
  // part just completed.
  if (s.offset == length) {
    if (place.index + 1 == k) {
      if (Status status = s.FinishGroup(place, length); !status.ok()) return s.Fail(status);
    }
    ++s.part;
    s.offset = 0;
  }
  return Status::Ok();
}

// Writes nothing: shards went out as their groups were completed. What is left is to tell a full
// run from one that stopped early, so the recovery files are complete only once this returns Ok.
Status RecoveryEncoder::Finish() {
  State& s = *state_;
  if (!s.failure.ok()) return s.failure;
  if (s.part < s.layout.part_count)
    return s.Fail(Invalid("recovery coding got " + PartName(s.part) + " up to byte " +
                          std::to_string(s.offset) + " only, of " +
                          std::to_string(PartLength(s.layout, s.part))));
  return Status::Ok();
}

// ---------------------------------------------------------------------------
// Repair

namespace {

// Repair indexes parts by part number and recovery by file and then group, without bounds checks,
// so the sizes are checked once up front.
bool SizedFor(const RecoveryLayout& layout, const ShardPresence& presence) {
  if (presence.parts.size() != layout.part_count) return false;
  if (presence.recovery.size() != layout.recovery_count) return false;
  return std::all_of(presence.recovery.begin(), presence.recovery.end(),
                     [&](const std::vector<bool>& v) { return v.size() == layout.group_count; });
}

// The coefficients that rebuild the d missing parts from the k shards read:
// the k - d present parts P, then d recovery shards R. As y_R = C_RP x_P +
// C_RD x_D, x_D = M y_R + (M C_RP) x_P with M the inverse of C_RD, so only a
// d x d matrix is inverted (a k x k inversion costs a tenth of a second for
// a full group), and ISA-L forms M C_RP as it would code bytes. One row of
// k coefficients per missing part, in the order of `sources`.
bool RebuildRows(const std::vector<unsigned char>& matrix, unsigned k,
                 const std::vector<unsigned>& sources, const std::vector<unsigned>& missing,
                 std::vector<unsigned char>& rows) {
  // Example with k = 4, part 1 missing and recovery file 0 read: `sources` is {0, 2, 3, 4}, d is 1
  // and `present` is 3. C_RD is the single coefficient in row 4, column 1, and M is its inverse.
  // The result is one row: M times the coefficients of row 4 in columns 0, 2 and 3, followed by M
  // itself.
  const unsigned d = static_cast<unsigned>(missing.size());
  const unsigned present = k - d;
  auto at = [&](unsigned row, unsigned column) {
    return matrix[static_cast<std::size_t>(row) * k + column];
  };
  std::vector<unsigned char> c_rd(static_cast<std::size_t>(d) * d), m(c_rd.size());
  for (unsigned s = 0; s < d; ++s)
    for (unsigned t = 0; t < d; ++t) c_rd[s * d + t] = at(sources[present + s], missing[t]);
  // ISA-L uses c_rd as its work space, so its contents are lost after this call. A nonzero result
  // means the matrix has no inverse, and the sources cannot determine the parts.
  if (gf_invert_matrix(c_rd.data(), m.data(), static_cast<int>(d)) != 0) return false;

  // M C_RP: each row of C_RP a source vector of k - d bytes, M the code.
  std::vector<unsigned char> c_rp(static_cast<std::size_t>(d) * present);
  std::vector<unsigned char> product(c_rp.size());
  std::vector<unsigned char*> c_rp_rows(d), product_rows(d);
  for (unsigned s = 0; s < d; ++s) {
    for (unsigned p = 0; p < present; ++p)
      c_rp[s * present + p] = at(sources[present + s], sources[p]);
    c_rp_rows[s] = c_rp.data() + s * present;
    product_rows[s] = product.data() + s * present;
  }
  // With every part of the group missing there is no C_RP to multiply, and the rows are just M.
  if (present > 0) {
    std::vector<unsigned char> tables = Tables(d, d, m.data());
    ec_encode_data(static_cast<int>(present), static_cast<int>(d), static_cast<int>(d),
                   tables.data(), c_rp_rows.data(), product_rows.data());
  }
  // Columns follow the order of `sources`: first the coefficients for the present parts, then
  // those for the recovery shards. Input pointers given to ISA-L later must keep that order.
  rows.assign(static_cast<std::size_t>(d) * k, 0);
  for (unsigned i = 0; i < d; ++i) {
    if (present > 0) std::memcpy(&rows[static_cast<std::size_t>(i) * k], product_rows[i], present);
    std::memcpy(&rows[static_cast<std::size_t>(i) * k + present], &m[i * d], d);
  }
  return true;
}

// One group's repair: which shards it reads and which it writes.
struct GroupRepair {
  std::uint64_t group = 0;
  std::uint64_t first = 0;  // its first part
  unsigned k = 0;
  // Must hold exactly k entries when Repair runs: the present parts in ascending order, then
  // recovery rows.
  std::vector<unsigned> sources;           // rows read: part i as i, recovery j as k + j
  std::vector<unsigned> missing_parts;     // indexes in the group
  std::vector<unsigned> missing_recovery;  // recovery files
};

class GroupRepairer {
 public:
  // Layout and both I/O objects are kept by reference and must outlive the repairer.
  GroupRepairer(const RecoveryLayout& layout, PartIo& parts, RecoveryFileIo& recovery,
                std::size_t budget)
      : layout_(layout), parts_(parts), recovery_(recovery), budget_(budget) {}

  // Builds the coefficient tables for one group, then reads, codes and writes its block in
  // stripes. An error returns at once, with the stripes before it already written.
  Status Repair(const GroupRepair& r) {
    const unsigned k = r.k;
    const unsigned n = layout_.recovery_count;
    std::vector<unsigned char> matrix = CodeMatrix(k, n);

    std::vector<unsigned char> part_tables;
    if (!r.missing_parts.empty()) {
      std::vector<unsigned char> rows;
      if (!RebuildRows(matrix, k, r.sources, r.missing_parts, rows))
        return Invalid("the shards of group " + std::to_string(r.group + 1) +
                       " do not determine its parts");
      part_tables = Tables(k, static_cast<unsigned>(r.missing_parts.size()), rows.data());
    }
    std::vector<unsigned char> recovery_tables;
    // Lost recovery shards are coded afresh from the group's k parts, so their rows come straight
    // from the matrix without any inversion.
    if (!r.missing_recovery.empty()) {
      std::vector<unsigned char> rows;
      for (unsigned j : r.missing_recovery)
        rows.insert(rows.end(), &matrix[static_cast<std::size_t>(k + j) * k],
                    &matrix[static_cast<std::size_t>(k + j) * k] + k);
      recovery_tables = Tables(k, static_cast<unsigned>(r.missing_recovery.size()), rows.data());
    }

    const std::size_t outputs = r.missing_parts.size() + r.missing_recovery.size();
    // The budget is shared by the k inputs and all outputs: 12 MiB for 10 sources and 2 outputs
    // gives stripes of 1 MiB. The gap added to the stride below comes on top of the budget.
    const std::size_t stripe = StripeFor(budget_, k + outputs, layout_.block_size);
    // Rows a little apart, so that hundreds of them at the same offset do
    // not fall on the same cache sets; one buffer for every group, as fresh
    // pages cost a fault each.
    const std::size_t stride = stripe + kStripeAlign;
    // The buffer only grows, and it is not cleared, since the inputs are read in full and
    // ec_encode_data overwrites its outputs.
    if (buffer_.size() < stride * (k + outputs)) buffer_ = AlignedBuffer(stride * (k + outputs));
    std::vector<unsigned char*> in(k), rebuilt_parts, rebuilt_recovery, data(k);
    for (unsigned row = 0; row < k; ++row) in[row] = buffer_.data() + row * stride;
    // Outputs follow the k input rows, the rebuilt parts before the recovery shards.
    for (std::size_t i = 0; i < outputs; ++i) {
      unsigned char* out = buffer_.data() + (k + i) * stride;
      (i < r.missing_parts.size() ? rebuilt_parts : rebuilt_recovery).push_back(out);
    }
    // The group's parts in order, for the recovery rows: the ones read come
    // first among the sources, the rebuilt ones from their outputs.
    for (unsigned row = 0; row < k && r.sources[row] < k; ++row) data[r.sources[row]] = in[row];
    for (std::size_t i = 0; i < r.missing_parts.size(); ++i)
      data[r.missing_parts[i]] = rebuilt_parts[i];

    const std::uint64_t shard_at = RecoveryShardOffset(layout_, r.group);
    // A byte of a shard depends only on the bytes at the same offset in the other shards, so
    // stripes can be repaired independently of each other.
    for (std::uint64_t o = 0; o < layout_.block_size; o += stripe) {
      const std::size_t len =
          static_cast<std::size_t>(std::min<std::uint64_t>(stripe, layout_.block_size - o));
      for (unsigned row = 0; row < k; ++row) {
        const unsigned source = r.sources[row];
        Status s = source < k
                       ? ReadPart(r.first + source, o, in[row], len)
                       : recovery_.ReadRecovery(source - k, shard_at + o, Bytes(in[row], len));
        if (!s.ok()) return s;
      }
      // Parts have to come before recovery shards: the second call reads the parts just rebuilt
      // through `data`.
      if (!r.missing_parts.empty())
        ec_encode_data(static_cast<int>(len), static_cast<int>(k),
                       static_cast<int>(r.missing_parts.size()), part_tables.data(), in.data(),
                       rebuilt_parts.data());
      if (!r.missing_recovery.empty())
        ec_encode_data(static_cast<int>(len), static_cast<int>(k),
                       static_cast<int>(r.missing_recovery.size()), recovery_tables.data(),
                       data.data(), rebuilt_recovery.data());
      for (std::size_t i = 0; i < r.missing_parts.size(); ++i) {
        const std::uint64_t part = r.first + r.missing_parts[i];
        const std::uint64_t length = PartLength(layout_, part);
        // The zero padding of a short part must not reach its file. With a part of 300 bytes and
        // stripes of 256, the first stripe writes 256 bytes, the second 44, and later ones are
        // skipped.
        if (o >= length) continue;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, length - o));
        if (Status s = parts_.WritePart(part, o, Bytes(rebuilt_parts[i], n)); !s.ok()) return s;
      }
      for (std::size_t i = 0; i < r.missing_recovery.size(); ++i) {
        // Recovery shards are full blocks even where a part is short, so the whole stripe is
        // written.
        const auto bytes = Bytes(rebuilt_recovery[i], len);
        if (Status s = recovery_.WriteRecovery(r.missing_recovery[i], shard_at + o, bytes); !s.ok())
          return s;
      }
    }
    return Status::Ok();
  }

 private:
  // The short last part reads as padded with zeros.
  Status ReadPart(std::uint64_t part, std::uint64_t offset, unsigned char* out, std::size_t len) {
    // The padding has to be set here, since the buffer still holds the previous stripe. Past the
    // part's end n is 0 and the file is not read at all.
    const std::uint64_t length = PartLength(layout_, part);
    const std::size_t n =
        offset < length ? static_cast<std::size_t>(std::min<std::uint64_t>(len, length - offset))
                        : 0;
    if (n > 0) {
      if (Status s = parts_.ReadPart(part, offset, Bytes(out, n)); !s.ok()) return s;
    }
    std::memset(out + n, 0, len - n);
    return Status::Ok();
  }

  const RecoveryLayout& layout_;
  PartIo& parts_;
  RecoveryFileIo& recovery_;
  std::size_t budget_;
  AlignedBuffer buffer_;
};

}  // namespace

// Checks the whole set before touching any group, so a set with a group beyond repair is refused
// before anything is written. After that, groups are repaired one after the other, and the first
// error ends the run.
Status RepairShards(const RecoveryLayout& layout, const ShardPresence& presence, PartIo& parts,
                    RecoveryFileIo& recovery, const RepairOptions& options) {
  if (!SizedFor(layout, presence))
    return Invalid("the shards present are not given for this layout");
  const RepairAssessment assessment = AssessRepair(layout, presence);
  if (!assessment.Repairable()) {
    const std::uint64_t g = assessment.beyond_repair.front();
    const std::uint64_t first = FirstPartOfGroup(layout, g);
    return Invalid("too much is missing to rebuild parts " + std::to_string(first + 1) + " to " +
                   std::to_string(first + PartsInGroup(layout, g)) + ": " +
                   std::to_string(layout.recovery_count) +
                   " recovery files replace at most as many missing parts and recovery files" +
                   (assessment.beyond_repair.size() > 1
                        ? " (and " + std::to_string(assessment.beyond_repair.size() - 1) +
                              " more groups of parts)"
                        : std::string()));
  }

  GroupRepairer repairer(layout, parts, recovery, options.memory_budget);
  for (std::uint64_t g = 0; g < layout.group_count; ++g) {
    GroupRepair r;
    r.group = g;
    r.first = FirstPartOfGroup(layout, g);
    r.k = PartsInGroup(layout, g);
    // Ascending order matters twice: Repair expects present parts ahead of recovery rows, and the
    // rebuilt rows follow missing_parts.
    for (unsigned i = 0; i < r.k; ++i) {
      if (presence.parts[r.first + i])
        r.sources.push_back(i);
      else
        r.missing_parts.push_back(i);
    }
    if (options.rebuild_recovery) {
      for (unsigned j = 0; j < layout.recovery_count; ++j)
        if (!presence.recovery[j][g]) r.missing_recovery.push_back(j);
    }
    // Nothing to write for this group, so none of its shards are read.
    if (r.missing_parts.empty() && r.missing_recovery.empty()) continue;
    // Takes just enough recovery shards to reach k sources, lowest file number first. With k = 4,
    // part 1 missing and recovery file 0 lost too, `sources` is {0, 2, 3, 5}. When only recovery
    // shards are missing, the parts already make up k and nothing is added.
    for (unsigned j = 0; j < layout.recovery_count && r.sources.size() < r.k; ++j)
      if (presence.recovery[j][g]) r.sources.push_back(r.k + j);
    if (Status s = repairer.Repair(r); !s.ok()) return s;
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------
// Rebuilding as the parts pass

struct GroupRebuild::State {
  RecoveryLayout layout;
  std::uint64_t group = 0;
  unsigned k = 0;
  // Indexes in the group, ascending; entry m belongs to rebuilt[m].
  std::vector<unsigned> missing;
  std::vector<unsigned> recovery;  // the d recovery files read
  std::vector<int> column;         // a present part's column in `tables`; -1: missing
  std::vector<unsigned char> tables;
  AlignedBuffer parts;  // the missing parts, one block each
  // Pointers into `parts`, one block apart, which are valid as long as that buffer is not
  // replaced.
  std::vector<unsigned char*> rebuilt;

  // Adds the share of one source to all missing parts at the same offset. `col` is the position in
  // the source order given to RebuildRows, not the part's index. Sources may come in any order,
  // but their bytes only once each.
  void Add(unsigned col, std::uint64_t offset, const std::byte* data, std::size_t length) {
    std::vector<unsigned char*> at(rebuilt.size());
    for (std::size_t m = 0; m < rebuilt.size(); ++m) at[m] = rebuilt[m] + offset;
    ec_encode_data_update(static_cast<int>(length), static_cast<int>(k),
                          static_cast<int>(missing.size()), static_cast<int>(col), tables.data(),
                          const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(data)),
                          at.data());
  }
};

GroupRebuild::GroupRebuild() : state_(std::make_unique<State>()) {}
GroupRebuild::~GroupRebuild() = default;

// Prepares the tables and the zeroed blocks for one group. `out` is set only on success.
// Afterwards AddPart takes the present parts, Finish adds the recovery shards, and Part gives the
// results.
Status GroupRebuild::Start(const RecoveryLayout& layout, std::uint64_t group,
                           const std::vector<unsigned>& missing,
                           const std::vector<unsigned>& recovery,
                           std::unique_ptr<GroupRebuild>* out, std::size_t memory_budget) {
  const unsigned k = PartsInGroup(layout, group);
  const std::size_t d = missing.size();
  if (d == 0 || d > recovery.size() || d > k)
    return Invalid("group " + std::to_string(group + 1) + " has " + std::to_string(d) +
                   " parts to rebuild from " + std::to_string(recovery.size()) +
                   " recovery shards");
  // The missing parts stay in memory as whole blocks until the object goes away. d is not 0 here,
  // as the check above has refused that.
  if (layout.block_size > memory_budget / d)
    return Invalid("the parts to rebuild exceed the memory budget");
  std::unique_ptr<GroupRebuild> made(new GroupRebuild());
  State& s = *made->state_;
  s.layout = layout;
  s.group = group;
  s.k = k;
  s.missing = missing;
  // Only as many recovery files are read as parts are missing; any further ones in the list are
  // ignored.
  s.recovery.assign(recovery.begin(), recovery.begin() + static_cast<std::ptrdiff_t>(d));
  s.column.assign(k, -1);
  std::vector<unsigned> sources;
  // Walks the group with a cursor in `missing`. For k = 5 and missing {1, 3}, `sources` becomes
  // {0, 2, 4} and `column` {0, -1, 1, -1, 2}.
  for (unsigned i = 0, m = 0; i < k; ++i) {
    if (m < d && missing[m] == i) {
      ++m;
      continue;
    }
    s.column[i] = static_cast<int>(sources.size());
    sources.push_back(i);
  }
  // Catches lists that are unsorted, repeated or out of range, since the cursor gets stuck on
  // them. With k = 5 and {3, 1}, only part 3 is matched, leaving 4 sources and 2 missing parts,
  // which do not add up to 5.
  if (sources.size() + d != k) return Invalid("the missing parts are not in the group, in order");
  for (unsigned j : s.recovery) sources.push_back(k + j);
  std::vector<unsigned char> rows;
  if (!RebuildRows(CodeMatrix(k, layout.recovery_count), k, sources, missing, rows))
    return Invalid("the shards of group " + std::to_string(group + 1) +
                   " do not determine its parts");
  s.tables = Tables(k, static_cast<unsigned>(d), rows.data());
  const std::size_t block = static_cast<std::size_t>(layout.block_size);
  s.parts = AlignedBuffer(block * d);
  // Add accumulates into these blocks, so they have to start as zeros.
  s.parts.Zero();
  for (std::size_t m = 0; m < d; ++m) s.rebuilt.push_back(s.parts.data() + m * block);
  *out = std::move(made);
  return Status::Ok();
}

// Takes bytes of a present part in any order and ignores missing or unknown indexes, so a caller
// can pass on all parts it sees. Bytes given twice cancel out, and bytes left out spoil the
// result. The padding of a short part need not be given, as zeros add nothing.
void GroupRebuild::AddPart(unsigned index, std::uint64_t offset, std::span<const std::byte> data) {
  State& s = *state_;
  if (index >= s.k || s.column[index] < 0 || data.empty()) return;
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min(kMaxStripe, data.size() - done);
    s.Add(static_cast<unsigned>(s.column[index]), offset + done, data.data() + done, n);
    done += n;
  }
}

// Adds the recovery shards, whose columns follow those of the present parts. Until then the blocks
// hold partial sums and not the parts. Call it once, after all present parts are in: a second call
// would add the shards again and undo the first.
Status GroupRebuild::Finish(RecoveryFileIo& recovery) {
  State& s = *state_;
  const unsigned present = s.k - static_cast<unsigned>(s.missing.size());
  // One buffer of up to 4 MiB, or of the block if that is shorter, is reused for all the reads.
  const std::size_t stripe = StripeFor(kMaxStripe, 1, s.layout.block_size);
  AlignedBuffer buffer(stripe);
  const std::uint64_t at = RecoveryShardOffset(s.layout, s.group);
  for (std::size_t r = 0; r < s.recovery.size(); ++r) {
    for (std::uint64_t o = 0; o < s.layout.block_size; o += stripe) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(stripe, s.layout.block_size - o));
      if (Status st = recovery.ReadRecovery(s.recovery[r], at + o, Bytes(buffer.data(), n));
          !st.ok())
        return st;
      s.Add(present + static_cast<unsigned>(r), o,
            reinterpret_cast<const std::byte*>(buffer.data()), n);
    }
  }
  return Status::Ok();
}

// `m` counts in the order of the missing list given to Start, so it is not an index in the group.
// The view leaves out the padding of a short part, belongs to this object, and holds the part's
// bytes only once Finish has succeeded.
std::span<const std::byte> GroupRebuild::Part(std::size_t m) const {
  const State& s = *state_;
  const std::uint64_t part = FirstPartOfGroup(s.layout, s.group) + s.missing[m];
  return {reinterpret_cast<const std::byte*>(s.rebuilt[m]),
          static_cast<std::size_t>(PartLength(s.layout, part))};
}

}  // namespace karve
