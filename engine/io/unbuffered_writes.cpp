/*
 * Gathers copied bytes into two buffers used in turn and queues their writes on the ReadBack
 * thread. Copy reads and feeds the sink on the calling thread, QueueFilled hands a buffer over,
 * and WriteWholeUnits runs later on the other thread. A ticket per buffer keeps the two apart: a
 * buffer is filled again only once Wait has covered its last write. The fill state outlives a
 * call, so copies that follow on share a buffer.
 */
#include "engine/io/unbuffered_writes.h"

#include <algorithm>
#include <cstring>

namespace karve {

UnbufferedWrites::UnbufferedWrites(platform::FileServices& fs, ReadBack& thread)
    : fs_(fs), thread_(thread), memory_(kBuffers * kBufferSize) {}

platform::CopyResult UnbufferedWrites::Copy(platform::FileHandle from, std::uint64_t from_offset,
                                            platform::FileHandle to, std::uint64_t to_offset,
                                            std::uint64_t length, std::size_t alignment,
                                            std::uint64_t file_end, ByteSink* sink,
                                            std::uint64_t tag) {
  // Bytes of another file, or not following on, never share a buffer.
  if (fill_ != 0 && (to != file_ || to_offset != offset_ + fill_)) QueueFilled();
  for (std::uint64_t at = 0; at < length;) {
    if (fill_ == 0) {
      // Tickets start at 0, so a buffer's first use waits for no job, yet still sees an earlier
      // failure.
      filling_ = next_;
      next_ = (next_ + 1) % kBuffers;
      // The buffer is free once the write that last used it has run.
      if (const ReadBack::Failure f = thread_.Wait(tickets_[filling_]); f.code != 0) {
        error_ = f.code;
        return platform::CopyResult::kDestinationFault;
      }
      file_ = to;
      alignment_ = alignment;
      file_end_ = file_end;
      offset_ = to_offset + at;
      tag_ = tag;
    }
    std::byte* buffer = memory_.data() + filling_ * kBufferSize;
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kBufferSize - fill_));
    // Asked before the read, which may itself bring the range into the cache.
    const bool cold = SourceIsCold(from, from_offset + at, chunk);
    if (!fs_.ReadAt(from, from_offset + at, buffer + fill_, chunk))
      return platform::CopyResult::kSourceFault;
    if (cold) fs_.DropCached(from, from_offset + at, chunk);
    if (sink != nullptr) sink->Update(buffer + fill_, chunk);
    fill_ += chunk;
    at += chunk;
    if (fill_ == kBufferSize || offset_ + fill_ == file_end_) QueueFilled();
  }
  return platform::CopyResult::kOk;
}

bool UnbufferedWrites::SourceIsCold(platform::FileHandle from, std::uint64_t offset,
                                    std::size_t length) {
  // The system reads ahead of a cold file's reads, so the range after one
  // is cached by then: it counts as cold too, as does the rest of the file
  // read on from there.
  if (from == cold_file_ && offset == cold_end_) {
    cold_end_ = offset + length;
    return true;
  }
  std::uint64_t cached = 0;
  // A failed query counts as not cold, and so does a range with even one cached byte: nothing the
  // cache may have held is dropped.
  if (!fs_.CachedBytes(from, offset, length, &cached) || cached != 0) return false;
  cold_file_ = from;
  cold_end_ = offset + length;
  return true;
}

bool WriteWholeUnits(platform::FileServices& fs, platform::FileHandle to, std::uint64_t offset,
                     std::byte* buffer, std::size_t length, std::size_t alignment,
                     std::uint64_t file_end) {
  // With units of 4096, a length of 5000 goes out as 8192 bytes, 3192 of them zeros, which
  // SetLength then cuts off.
  const std::size_t padded = PaddedToUnits(length, alignment);
  std::memset(buffer + length, 0, padded - length);
  if (!fs.WriteAt(to, offset, buffer, padded)) return false;
  return padded == length || fs.SetLength(to, std::max(file_end, offset + length));
}

void UnbufferedWrites::QueueFilled() {
  std::byte* buffer = memory_.data() + filling_ * kBufferSize;
  platform::FileServices& fs = fs_;
  // The state is captured by value: the members may describe the next buffer before this write
  // runs.
  thread_.Write(
      [&fs, to = file_, offset = offset_, buffer, length = fill_, alignment = alignment_,
       file_end = file_end_]() -> int {
        if (!WriteWholeUnits(fs, to, offset, buffer, length, alignment, file_end)) {
          // A code of 0 would pass for success.
          const int code = fs.LastError();
          return code != 0 ? code : platform::ErrorIo();
        }
        return 0;
      },
      tag_);
  // Read after Write, so that the ticket covers this very job.
  tickets_[filling_] = thread_.queued();
  fill_ = 0;
}

}  // namespace karve
