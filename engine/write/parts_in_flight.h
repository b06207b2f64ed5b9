// The parts of a split from their copy until they are settled, whatever
// they are copied from: each one read back and hashed as it lies on the
// disk (on a thread of its own, beside the copy of the next), the oldest
// synced and closed once more than a few are in flight, and at the end the
// checksums the index carries of them. The split of a file and the split of
// a stream share it, through SplitRun.
#ifndef KARVE_ENGINE_WRITE_PARTS_IN_FLIGHT_H_
#define KARVE_ENGINE_WRITE_PARTS_IN_FLIGHT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <vector>

#include "engine/index/index_checksums.h"
#include "engine/write/part_set_writer.h"
#include "engine/status.h"
#include "engine/io/read_back.h"

namespace karve {

class PartsInFlight {
 public:
  // Parts of the set `writer` writes, named after `base`, read back through
  // `read_back`; both must outlive this.
  PartsInFlight(PartSetWriter& writer, ReadBack& read_back, std::filesystem::path base)
      : writer_(writer), read_back_(read_back), base_(std::move(base)) {}

  // Where a part's bytes are handed, as read back: its hash and the file's.
  ByteSink* sink() { return &sink_; }
  // A further sink for the same bytes, in the same order (the recovery
  // coder); null for none. Set only while no part is being read back.
  void SetExtraSink(ByteSink* extra) { sink_.extra = extra; }
  // The sink is handed each part's bytes on the copying thread (writes
  // around the cache hash their buffers before writing them): each part's
  // hash is then taken there too, not on the reading thread. Set before the
  // first part.
  void HashOnCopyingThread(bool on) { hash_here_ = on; }
  void Reserve(std::uint64_t parts) { hashes_.reserve(static_cast<std::size_t>(parts)); }

  // Part `n`, the last one added to the writer, has all its bytes queued for
  // reading back (or for writing, see HashOnCopyingThread): its hash is taken
  // once they are read, and the oldest open parts are settled once their
  // queued jobs have run.
  Status FinishPart(std::uint64_t n);
  // Waits for every part to be read back; stores their hashes and the whole
  // file's in *checksums.
  Status Finish(IndexChecksums* checksums);
  // The reading thread's failure, about the part it was reading or writing;
  // ok when there is none.
  Status Failure() { return Failure(read_back_.failure()); }
  Status Failure(const ReadBack::Failure& f) const;

 private:
  // Parts left open behind the one being copied: their hashes and syncs
  // finish meanwhile; past this many the oldest is synced and closed.
  static constexpr std::size_t kOpenParts = 4;

  // A part's bytes go to its own hash and the whole file's.
  class Sink final : public ByteSink {
   public:
    void Update(const std::byte* data, std::size_t length) override {
      part.Update(data, length);
      file.Update(data, length);
      if (extra != nullptr) extra->Update(data, length);
    }
    Hasher part;
    Hasher file;
    ByteSink* extra = nullptr;
  };

  PartSetWriter& writer_;
  ReadBack& read_back_;
  const std::filesystem::path base_;
  Sink sink_;
  bool hash_here_ = false;
  std::vector<Hash128> hashes_;        // filled on the thread the sink is fed on
  std::deque<std::uint64_t> tickets_;  // of the parts still open, oldest first
};

}  // namespace karve

#endif  // KARVE_ENGINE_WRITE_PARTS_IN_FLIGHT_H_
