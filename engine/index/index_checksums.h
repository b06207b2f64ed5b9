// What an index carries of the bytes: the part hashes, the whole file's hash
// and the recovery files' plan (engine/index/index_file.h encodes and decodes
// it). Absent in a 24-byte index.
#ifndef KARVE_ENGINE_INDEX_INDEX_CHECKSUMS_H_
#define KARVE_ENGINE_INDEX_INDEX_CHECKSUMS_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/index/hash128.h"
#include "engine/index/part_hashes.h"

namespace karve {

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
// part order, and one of the whole file. Absent in a 24-byte index. Kept
// beside the plan (SplitInfo), not in it: part hashes read from an index
// keep that index open (see PartHashes), and a plan is a plain value.
struct IndexChecksums {
  bool present = false;
  PartHashes parts;
  Hash128 file;
  RecoveryPlan recovery;
  // Read from a commit record that a kill or power cut left (see
  // engine/index/set_commit.h): the new set's parts and recovery files may
  // still be under their temporary names, and a reader looks there first.
  bool committing = false;
  // Set by ReadIndexFile: the index these were read from (empty for those a
  // split computes).
  std::filesystem::path index_path;
  // Set by a front end: folders where a revert, verify or repair looks, in
  // order, for a part that is not beside the index (parts carried on
  // several sticks). Empty: beside the index only.
  std::vector<std::filesystem::path> part_folders;
};

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_INDEX_CHECKSUMS_H_
