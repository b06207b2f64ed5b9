// How a split, revert or repair writes: durable or not, with recovery files
// or not, waiting for another run on the set or not.
#ifndef KARVE_ENGINE_WRITE_OPTIONS_H_
#define KARVE_ENGINE_WRITE_OPTIONS_H_

#include <cstdint>

namespace karve {

// The size from which a durable run writes around the page cache unless its
// options say otherwise. Below it, on the machines measured, the cache and one sync at the
// end were as fast or faster: 1 GiB took 1.8 to 2.2 times as long
// unbuffered on one, as long on one whose disk wrote 4.6 GB/s; 2 GiB about
// as long, 8 GiB 0.5 to 0.9 times.
inline constexpr std::uint64_t kWritesAroundCacheFrom = std::uint64_t{2} << 30;

// Whether a split reads its set back from the medium once it is committed.
enum class MediumCheck {
  kAuto,  // where the medium is removable (a stick, a card)
  kOn,
  kOff,
};

// Each operation takes a record of only what it reads, its defaults what
// the front ends run with: a test that wants another configuration names it.

// SplitFile.
struct SplitOptions {
  // Every file synced to the disk before it takes its name, and the folder
  // after: once the result is shown, a power cut loses nothing. Off, the
  // system writes the files back in its own time.
  bool durable = true;
  // The recovery files (F.RECOVERY_1 .. N): 0 for none.
  unsigned recovery = 0;
  // A set is changed by one run at a time: while another holds it, wait
  // for it (telling the progress observer), or with false fail at once with
  // platform::ErrorBusy() about the set.
  bool wait_for_set = true;
  // After the commit, every file of the set read back from the device, not
  // the system's cache, and checked against its hash.
  MediumCheck check_medium = MediumCheck::kAuto;
  // A durable split of a file of at least this many bytes writes around the
  // system's cache where it can (see WritesAroundCache); 0 for every one.
  std::uint64_t around_cache_from = kWritesAroundCacheFrom;
};

// SplitStream: as SplitOptions, without what a stream's split cannot use
// (no recovery files; it always writes through the cache, its size unknown).
struct StreamSplitOptions {
  bool durable = true;
  bool wait_for_set = true;
  MediumCheck check_medium = MediumCheck::kAuto;
};

// RevertFile, RevertToStream and RevertWithoutIndex. A revert to the
// standard output reads only wait_for_set: it writes no file.
struct RevertOptions {
  // The output synced before it takes its name, and its folder after.
  bool durable = true;
  // As SplitOptions::wait_for_set.
  bool wait_for_set = true;
  // A durable revert of a file of at least this many bytes writes it around
  // the system's cache where it can; 0 for every one.
  std::uint64_t around_cache_from = kWritesAroundCacheFrom;
};

// RepairSet and RestoreIndex.
struct RepairSetOptions {
  // Every rebuilt file synced before it takes its name, and the folder after.
  bool durable = true;
  // As SplitOptions::wait_for_set.
  bool wait_for_set = true;
};

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_OPTIONS_H_
