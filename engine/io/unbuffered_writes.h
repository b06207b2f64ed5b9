// Writing files around the system's cache, the bytes handed on first.
//
// A durable run that writes through the page cache pays for every page
// twice (filled, then written out and dropped) and leaves the user's cache
// full of a file no one reads again. Here the run reads its source into one
// of two aligned buffers, hands the bytes to its sink (a hash is then of
// the very bytes written), and queues the buffer's write on the run's other
// thread: reading and hashing one buffer overlap the write of the other,
// and the device is never left idle.
//
// The source is read through the cache, which reads ahead of it: reads
// around the cache, one at a time, were slower here (1 GiB in 0.63 s
// against 0.21-0.59 s). What of it the cache did not hold before is
// dropped from it once read, so the user's cache is left as it was.
#ifndef KARVE_ENGINE_IO_UNBUFFERED_WRITES_H_
#define KARVE_ENGINE_IO_UNBUFFERED_WRITES_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/file_services.h"
#include "engine/index/split_plan.h"
#include "engine/io/large_buffer.h"
#include "engine/io/read_back.h"
#include "engine/byte_sink.h"

namespace karve {

// `length` rounded up to whole units of `alignment`: the room a buffer
// handed to WriteWholeUnits must have.
inline std::size_t PaddedToUnits(std::size_t length, std::size_t alignment) {
  return (length + alignment - 1) / alignment * alignment;
}

// Writes `length` bytes of `buffer` at `offset` of `to`, which takes writes
// in units of `alignment`: a short last unit goes out padded with zeros
// (`buffer` has PaddedToUnits bytes of room) and the file is then cut back to
// `file_end`, or to the bytes' end where that is further. False when a
// write fails (platform::FileServices::LastError() has the code).
bool WriteWholeUnits(platform::FileServices& fs, platform::FileHandle to, std::uint64_t offset,
                     std::byte* buffer, std::size_t length, std::size_t alignment,
                     std::uint64_t file_end);

class UnbufferedWrites {
 public:
  // One buffer filled while the other is written: one write at a time keeps
  // a disk busy, if each is large (measured: 2 MiB writes took a third
  // longer than 4 MiB ones), so each is a whole window.
  static constexpr std::size_t kBuffers = 2;
  static constexpr std::size_t kBufferSize = MAP_WINDOW_SIZE;

  // The writes run on `thread`, in order with its other jobs; a failed one
  // is its failure (in_write, tagged as the copy that queued it). Allocates
  // the buffers here: a run that cannot have them fails at its start
  // (std::bad_alloc), not halfway.
  UnbufferedWrites(platform::FileServices& fs, ReadBack& thread);
  UnbufferedWrites(const UnbufferedWrites&) = delete;
  UnbufferedWrites& operator=(const UnbufferedWrites&) = delete;

  // Copies `length` bytes of `from` at `from_offset` to `to` at `to_offset`,
  // handed to `sink` (may be null) on this thread as they are read. A
  // buffer's write is queued once it is full or holds the file's last byte
  // (`file_end`, the file's final length); until then the next copy into
  // the same file, where this one ended, goes on filling it: parts of 1 MiB
  // still reach a rebuilt file in writes of 10 MiB, and each part's bytes
  // can be checked before they are written.
  //
  // `to` takes writes in units of `alignment` (see CreateUnbufferedTemporary;
  // 1 for an ordinary file), and `to_offset` is a multiple of it unless it
  // follows on from the copy before. The file's last unit is written padded
  // with zeros, and the file then cut to `file_end`. The writes give `to` its
  // length: one made with its final length has its blocks allocated as each
  // write comes (measured a quarter slower), so it is best left empty.
  //
  // kSourceFault when `from` cannot be read (LastError() has the code);
  // kDestinationFault when the thread has failed (error() has its code).
  // `to` and `sink` must live until the thread's Wait covers the copy.
  platform::CopyResult Copy(platform::FileHandle from, std::uint64_t from_offset,
                            platform::FileHandle to, std::uint64_t to_offset, std::uint64_t length,
                            std::size_t alignment, std::uint64_t file_end, ByteSink* sink,
                            std::uint64_t tag);

  // Bytes copied and not yet queued for writing: none once every file
  // copied into has had its last byte copied.
  bool pending() const { return fill_ != 0; }

  // The thread's failure, once a copy returned kDestinationFault.
  int error() const { return error_; }

 private:
  platform::FileServices& fs_;
  ReadBack& thread_;
  LargeBuffer memory_;
  // Queues the write of the buffer being filled.
  void QueueFilled();
  // Whether the range about to be read was not in the cache before the run
  // read it (the cache is then to be left without it).
  bool SourceIsCold(platform::FileHandle from, std::uint64_t offset, std::size_t length);

  std::array<std::uint64_t, kBuffers> tickets_{};  // the write that last used each buffer
  std::size_t next_ = 0;
  // The buffer being filled: which one, how much of it, for which file (its
  // unit and final length) and from which offset, for whose copy.
  std::size_t filling_ = 0;
  std::size_t fill_ = 0;
  platform::FileHandle file_;
  std::size_t alignment_ = 1;
  std::uint64_t file_end_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t tag_ = 0;
  int error_ = 0;
  // The cold source read last and where that read ended.
  platform::FileHandle cold_file_;
  std::uint64_t cold_end_ = 0;
};

}  // namespace karve

#endif  // KARVE_ENGINE_IO_UNBUFFERED_WRITES_H_
