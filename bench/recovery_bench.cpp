// Speed of the recovery coder alone, on bytes in memory: encoding as a split
// feeds it, then a repair of N lost parts in every group.
//
//   recovery_bench [SIZE_MIB [BLOCK_MIB [N [WINDOW_MIB]]]]   # 256 1 2 10
//
// Prints MB/s (10^6 bytes of the file per second), the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "engine/recovery/recovery_code.h"

namespace {

using Clock = std::chrono::steady_clock;

// The file's bytes and the recovery files, all in memory.
struct MemoryShards final : karve::RecoveryFileIo, karve::PartIo {
  // The layout and the file are held by reference, so both must outlive this object. The repair
  // therefore writes straight into the caller's `file`.
  const karve::RecoveryLayout& layout;
  std::vector<std::byte>& file;
  // Each recovery file gets its full size at construction. The reads and writes below are bare
  // copies with no range check, so an offset plus its length must stay within that size.
  std::vector<std::vector<std::byte>> recovery;

  MemoryShards(const karve::RecoveryLayout& l, std::vector<std::byte>& f)
      : layout(l),
        file(f),
        recovery(l.recovery_count, std::vector<std::byte>(l.recovery_file_size)) {}

  karve::Status ReadRecovery(unsigned j, std::uint64_t offset, std::span<std::byte> out) override {
    std::memcpy(out.data(), recovery[j].data() + offset, out.size());
    return karve::Status::Ok();
  }
  karve::Status WriteRecovery(unsigned j, std::uint64_t offset,
                              std::span<const std::byte> data) override {
    std::memcpy(recovery[j].data() + offset, data.data(), data.size());
    return karve::Status::Ok();
  }
  karve::Status ReadPart(std::uint64_t part, std::uint64_t offset,
                         std::span<std::byte> out) override {
    // Parts count from 0 and lie end to end: part 3 at offset 4096, with blocks of 1 MiB, starts
    // at byte 3 * 1048576 + 4096 = 3149824.
    std::memcpy(out.data(), file.data() + part * layout.block_size + offset, out.size());
    return karve::Status::Ok();
  }
  karve::Status WritePart(std::uint64_t part, std::uint64_t offset,
                          std::span<const std::byte> data) override {
    std::memcpy(file.data() + part * layout.block_size + offset, data.data(), data.size());
    return karve::Status::Ok();
  }
};

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

[[noreturn]] void Fail(const karve::Status& s) {
  std::fprintf(stderr, "recovery_bench: %s\n", s.what().c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  auto arg = [&](int i, std::uint64_t fallback) {
    return argc > i ? std::strtoull(argv[i], nullptr, 10) : fallback;
  };
  const std::uint64_t total = arg(1, 256) << 20;
  const std::uint64_t block = arg(2, 1) << 20;
  const unsigned n = static_cast<unsigned>(arg(3, 2));
  // A window never spans two parts. With the defaults, 10 MiB is cut to the block's 1 MiB and each
  // part is fed in a single call.
  const std::uint64_t window = std::min<std::uint64_t>(arg(4, 10) << 20, block);
  // Rounds up so that a short last part counts: 5 MiB in blocks of 2 MiB makes 3 parts.
  const std::uint64_t count = (total + block - 1) / block;

  karve::RecoveryLayout layout;
  if (karve::Status s = karve::PlanRecovery(total, block, count, n, layout); !s.ok()) Fail(s);
  std::vector<std::byte> file(total);
  // The fixed seed gives the same bytes on every start, which keeps the figures of two builds
  // comparable.
  std::mt19937_64 rng(1);
  for (std::size_t i = 0; i + 8 <= file.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(file.data() + i, &v, 8);
  }
  // The repair works in `file` itself, so the check at the end needs a copy of its own.
  const std::vector<std::byte> original = file;
  MemoryShards shards(layout, file);

  double encode = 1e30;
  bool in_place = false;
  for (int run = 0; run < 3; ++run) {
    const auto start = Clock::now();
    karve::RecoveryEncoder encoder(layout, shards);
    in_place = encoder.InPlace();
    for (std::uint64_t p = 0; p < count; ++p) {
      const std::uint64_t length = karve::PartLength(layout, p);
      for (std::uint64_t o = 0; o < length; o += window) {
        // The last window of a part takes what is left: a part of 5 MiB with windows of 2 MiB is
        // fed as 2, 2 and 1.
        const std::size_t len = std::min<std::uint64_t>(window, length - o);
        if (auto s = encoder.Feed(p, o, {file.data() + p * block + o, len}); !s.ok()) Fail(s);
      }
    }
    if (auto s = encoder.Finish(); !s.ok()) Fail(s);
    encode = std::min(encode, Seconds(start));
  }

  // N parts lost in every group, spread over it.
  karve::ShardPresence presence = karve::AllShardsPresent(layout);
  for (std::uint64_t g = 0; g < layout.group_count; ++g) {
    const unsigned k = karve::PartsInGroup(layout, g);
    // The step k / min(n, k) spreads the losses: 8 parts with N = 2 lose the first and the fifth.
    // A group of fewer than N parts loses them all. With N = 0 the body, and so its division, is
    // never reached.
    for (unsigned i = 0; i < std::min(n, k); ++i)
      presence.parts[karve::FirstPartOfGroup(layout, g) + i * (k / std::min(n, k))] = false;
  }
  const karve::RepairAssessment lost = karve::AssessRepair(layout, presence);
  double repair = 1e30;
  for (int run = 0; run < 3; ++run) {
    // The run before has rebuilt these parts, so they are zeroed again, ahead of the clock.
    // Otherwise a repair that wrote nothing could still pass the comparison below.
    for (std::uint64_t p = 0; p < count; ++p)
      if (!presence.parts[p]) std::memset(file.data() + p * block, 0, karve::PartLength(layout, p));
    const auto start = Clock::now();
    if (auto s = karve::RepairShards(layout, presence, shards, shards, {false}); !s.ok()) Fail(s);
    repair = std::min(repair, Seconds(start));
  }
  // Compared once, outside the timing, on what the last run left. No speed is printed for a repair
  // that got the bytes wrong.
  if (file != original) {
    std::fprintf(stderr, "recovery_bench: the repair rebuilt wrong bytes\n");
    return 1;
  }

  std::printf("%llu MiB in %llu parts of %llu MiB, N=%u: %llu groups, %llu MiB of recovery (%s)\n",
              static_cast<unsigned long long>(total >> 20), static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(block >> 20), n,
              static_cast<unsigned long long>(layout.group_count),
              static_cast<unsigned long long>(karve::RecoveryBytes(layout) >> 20),
              in_place ? "accumulated in place" : "held in memory");
  std::printf("encode: %8.0f MB/s\n", static_cast<double>(total) / encode / 1e6);
  // The rate is over the whole file, not just the rebuilt parts: 256 MiB repaired in 0.5 s prints
  // as 537 MB/s.
  std::printf("repair: %8.0f MB/s of the file (%llu parts rebuilt)\n",
              static_cast<double>(total) / repair / 1e6,
              static_cast<unsigned long long>(lost.missing_parts));
  return 0;
}
