/*
 * Copies a file range through aligned buffers used in turn: the calling thread reads and feeds the
 * sink, while another thread writes. A ticket per buffer keeps it from being refilled before its
 * queued write has run. Write errors therefore surface late, at a later wait, and a successful
 * return means only that the writes are queued. The turn and the tickets carry over from one copy
 * to the next.
 */
#include "platform/unbuffered_writes.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace karve::platform {

// Memory from the aligned new must go back with the same alignment, which the default deleter
// would not pass.
void UnbufferedWrites::Free::operator()(std::byte* p) const {
  ::operator delete[](p, std::align_val_t{kMaxUnbufferedAlignment});
}

UnbufferedWrites::UnbufferedWrites(FileServices& fs, ReadBack& thread)
    : fs_(fs),
      thread_(thread),
      memory_(static_cast<std::byte*>(::operator new[](kBuffers * kBufferSize,
                                                       std::align_val_t{kMaxUnbufferedAlignment}))) {
}

CopyResult UnbufferedWrites::Copy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                  std::uint64_t to_offset, std::uint64_t length,
                                  std::size_t alignment, ByteSink* sink, std::uint64_t tag) {
  for (std::uint64_t at = 0; at < length;) {
    const std::size_t index = next_;
    next_ = (next_ + 1) % kBuffers;
    // The buffer is free once the write that last used it has run.
    if (const ReadBack::Failure f = thread_.Wait(tickets_[index]); f.code != 0) {
      error_ = f.code;
      return CopyResult::kDestinationFault;
    }
    std::byte* buffer = memory_.get() + index * kBufferSize;
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kBufferSize));
    if (!fs_.ReadAt(from, from_offset + at, buffer, chunk)) return CopyResult::kSourceFault;
    if (sink != nullptr) sink->Update(buffer, chunk);
    // A short last unit goes out whole, and the file is cut back after it.
    const std::size_t padded = (chunk + alignment - 1) / alignment * alignment;
    // With an alignment of 4096, a chunk of 5000 is padded to 8192, so 3192 bytes are cleared lest
    // an earlier chunk's bytes be written.
    std::memset(buffer + chunk, 0, padded - chunk);
    const std::uint64_t offset = to_offset + at;
    const std::uint64_t end = offset + chunk;
    FileServices& fs = fs_;
    thread_.Write(
        [&fs, to, offset, buffer, padded, chunk, end]() -> int {
          // The cut shares the write's job, so it always follows the padding it removes.
          if (!fs.WriteAt(to, offset, buffer, padded) ||
              (padded != chunk && !fs.SetLength(to, end))) {
            // Zero would read as success.
            const int code = fs.LastError();
            return code != 0 ? code : ErrorIo();
          }
          return 0;
        },
        tag);
    tickets_[index] = thread_.queued();
    at += chunk;
  }
  return CopyResult::kOk;
}

}  // namespace karve::platform
