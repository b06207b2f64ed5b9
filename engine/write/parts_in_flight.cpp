/*
 * Closes the hash of each part in turn, settles the oldest parts while later ones are copied, and
 * at the end gives the index the hashes in the order parts were finished.
 */
#include "engine/write/parts_in_flight.h"

#include <utility>

#include "engine/index/index_file.h"

namespace karve {

Status PartsInFlight::Failure(const ReadBack::Failure& f) const {
  if (f.code == 0) return Status::Ok();
  const auto path = PartPathFor(base_, static_cast<std::int32_t>(f.tag));
  if (f.in_write) return Status::Failure(f.code, path, "the part file could not be written");
  return Status::Failure(f.code, path, "the part file could not be read back");
}

Status PartsInFlight::FinishPart(std::uint64_t n) {
  auto take_hash = [this] {
    hashes_.push_back(sink_.part.Digest());
    // Only the part's hash starts afresh; the file's runs on across parts.
    sink_.part.Reset();
    return 0;
  };
  if (hash_here_) {
    take_hash();
  } else {
    // Runs once the part's last window is hashed, on the hashing thread.
    read_back_.Step(take_hash, n);
  }
  writer_.FinishPart();
  tickets_.push_back(read_back_.queued());
  // With kOpenParts at 4, finishing part 5 waits for part 1's ticket, then settles part 1.
  while (writer_.open_parts() > kOpenParts) {
    if (const auto f = read_back_.Wait(tickets_.front()); f.code != 0) return Failure(f);
    tickets_.pop_front();
    if (Status s = writer_.SettleOldest(); !s.ok()) return s;
  }
  return Status::Ok();
}

Status PartsInFlight::Finish(IndexChecksums* checksums) {
  // The reading thread may still be appending to hashes_, so they are moved only after this wait.
  if (const auto f = read_back_.WaitAll(); f.code != 0) return Failure(f);
  checksums->present = true;
  checksums->parts = PartHashes(std::move(hashes_));
  checksums->file = sink_.file.Digest();
  return Status::Ok();
}

}  // namespace karve
