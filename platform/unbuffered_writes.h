// Writing files around the system's cache, the bytes handed on first.
//
// A durable run that writes through the page cache pays for every page
// twice (filled, then written out and dropped) and leaves the user's cache
// full of a file no one reads again. Here the run reads its source into one
// of two aligned buffers, hands the bytes to its sink (a hash is then of
// the very bytes written), and queues the buffer's write on the run's other
// thread: reading and hashing one buffer overlap the write of the other,
// and the device is never left idle.
#ifndef KARVE_PLATFORM_UNBUFFERED_WRITES_H_
#define KARVE_PLATFORM_UNBUFFERED_WRITES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_services.h"
#include "platform/read_back.h"
#include "platform/read_range.h"

namespace karve::platform {

class UnbufferedWrites {
 public:
  // One buffer filled while the other is written: one write at a time keeps
  // a disk busy, if each is large (measured: 2 MiB writes took a third
  // longer than 4 MiB ones), so each is a whole window.
  static constexpr std::size_t kBuffers = 2;
  static constexpr std::size_t kBufferSize = 10485760;  // WindowCopy::kMaxWindow

  // The writes run on `thread`, in order with its other jobs; a failed one
  // is its failure (in_write, tagged as the copy that queued it). Allocates
  // the buffers here: a run that cannot have them fails at its start
  // (std::bad_alloc), not halfway.
  UnbufferedWrites(FileServices& fs, ReadBack& thread);
  UnbufferedWrites(const UnbufferedWrites&) = delete;
  UnbufferedWrites& operator=(const UnbufferedWrites&) = delete;

  // Copies `length` bytes of `from` at `from_offset` to `to` at `to_offset`,
  // each buffer handed to `sink` (may be null) on this thread before its
  // write is queued. `to` takes writes in units of `alignment` (see
  // CreateUnbufferedTemporary; 1 for an ordinary file), and `to_offset` is
  // a multiple of it; a range whose length is not must end the file: its
  // last unit is written padded with zeros, then the file cut to the range's
  // end. The writes give `to` its length: one made with its final length
  // has its blocks allocated as each write comes (measured a quarter
  // slower), so a file written here is best left empty until then. kSourceFault when `from` cannot be read (LastError() has the code);
  // kDestinationFault when the thread has failed (error() has its code).
  // `from`, `to` and `sink` must live until the thread's Wait covers the
  // copy.
  CopyResult Copy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                  std::uint64_t to_offset, std::uint64_t length, std::size_t alignment,
                  ByteSink* sink, std::uint64_t tag);

  // The thread's failure, once a copy returned kDestinationFault.
  int error() const { return error_; }

 private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  FileServices& fs_;
  ReadBack& thread_;
  std::unique_ptr<std::byte, Free> memory_;
  std::array<std::uint64_t, kBuffers> tickets_{};  // the write that last used each buffer
  std::size_t next_ = 0;
  int error_ = 0;
};

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_UNBUFFERED_WRITES_H_
