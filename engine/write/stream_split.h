// Splitting a stream: what comes down a pipe, a FIFO or a character device,
// read once to its end, into the same parts and index a split of a file
// holding those bytes writes.
#ifndef KARVE_ENGINE_WRITE_STREAM_SPLIT_H_
#define KARVE_ENGINE_WRITE_STREAM_SPLIT_H_

#include <cstdint>
#include <filesystem>

#include "engine/progress_observer.h"
#include "engine/write_options.h"
#include "engine/index/split_plan.h"
#include "engine/write/split_file.h"
#include "platform/file_services.h"

namespace karve {

// Where a stream comes from: standard input, or a FIFO or device by name.
struct StreamSource {
  bool standard_input = false;
  std::filesystem::path path;  // without standard_input
  // The name that stands for the source in messages.
  std::filesystem::path Name() const { return standard_input ? "standard input" : path; }
};

// True when `path` names a source that can only be read once, to its end
// (a FIFO or a character device, a link to one included): no size to plan
// with, so SplitStream splits it. Opens nothing.
bool IsStreamSource(platform::FileServices& fs, const std::filesystem::path& path);

// Reads `source` to its end into <output_base>.PART_1..n of `block_size`
// bytes each (the last holds the rest), then writes <output_base>.INDEX
// with the numbers and checksums a split of a file holding the same bytes
// would: the files are the same, byte for byte. The count and total are
// known only at the end, and the index is written last; as with a file,
// every file stays under its temporary name until all are complete and an
// old set is replaced as a whole (see SplitFile). Each part is hashed as it
// lies on the disk. A stream that ends at once gives the set of an empty
// file: the index alone. On success stores the plan written in
// result->written (result may be null).
// A failure (a full disk, a source that cannot be read, a stop asked for by
// the observer, which sees a total of 0 throughout) removes every file of
// the run, leaves the old set as it was, and says how many bytes of the
// stream were consumed: they cannot be pushed back. `block_size` must obey
// the block-count rule (at least MIN_BLOCK_SIZE).
Status SplitStream(const StreamSource& source, std::uint64_t block_size,
                   const std::filesystem::path& output_base, ProgressObserver* progress,
                   platform::FileServices& fs, const StreamSplitOptions& options,
                   SplitResult* result);

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_STREAM_SPLIT_H_
