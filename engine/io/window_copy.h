// Copying a range of one file into another, one window at a time.
//
// Inside the kernel where it can (file systems that share blocks then copy
// nothing at all); where the kernel refuses a pair of files, through two
// mapped views of at most one window each, for the rest of the pair's life.
// Built on platform::FileServices alone, so a test double sees every call it makes.
#ifndef KARVE_ENGINE_IO_WINDOW_COPY_H_
#define KARVE_ENGINE_IO_WINDOW_COPY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_services.h"
#include "engine/byte_sink.h"

namespace karve {

class ReadBack;
class UnbufferedWrites;

// What a window copy comes to. The kernel refusing a pair of files is no
// outcome: the copy then goes through views, inside WindowCopy.
enum class WindowResult {
  kDone,
  kSourceFault,       // the source could not be read
  kDestinationFault,  // the destination could not be written
};

class WindowCopy {
 public:
  // `to` must already have its final length. Neither handle is owned. With
  // `read_back`, the bytes a kernel copy wrote are read back on its thread;
  // without, on this one, before Copy returns. Where the copy shared the
  // source's blocks, the reading thread reads them from `from` instead (see
  // ReadBack::ReadShared): with `from_outlives`, the caller keeps `from` open
  // until the read-back's Wait covers this copy's jobs; without, this copy
  // waits for those reads when it ends.
  WindowCopy(platform::FileServices& fs, platform::FileHandle from, platform::FileHandle to,
             ReadBack* read_back = nullptr, std::uint64_t tag = 0, bool from_outlives = false);
  ~WindowCopy();
  WindowCopy(const WindowCopy&) = delete;
  WindowCopy& operator=(const WindowCopy&) = delete;

  // Copies `length` bytes, at most MAP_WINDOW_SIZE. With a sink, hands it the
  // bytes as the destination holds them, in order: read back from it after a
  // kernel copy (through `read_back` when there is one: then the sink has
  // them once its Wait covers this copy), taken from the destination's view
  // after a copy through views. kSourceFault or kDestinationFault say which
  // side failed; error() has the code.
  WindowResult Copy(std::uint64_t from_offset, std::uint64_t to_offset, std::uint64_t length,
                    ByteSink* sink);

  // From here on every window goes through `writes`, whose thread is this
  // copy's `read_back`: read from `from` on this thread, handed to the sink
  // here (before it is written, so the sink has it when Copy returns), and
  // written on that thread once its buffer is full or holds `to`'s last
  // byte (`file_end`, its final length). `to` takes writes in units of
  // `alignment` (1: an ordinary file).
  void WriteUnbuffered(UnbufferedWrites* writes, std::size_t alignment, std::uint64_t file_end) {
    unbuffered_ = writes;
    alignment_ = alignment;
    file_end_ = file_end;
  }

  // The system's code of the last failure.
  int error() const { return error_; }
  // True once the kernel refused this pair and the views took over.
  bool UsingViews() const { return views_; }
  // Whether the pair may still share blocks; a caller that copies many
  // pairs alike can tell the next one not to ask (AssumeNoSharing).
  bool MayShare() const { return may_share_; }
  void AssumeNoSharing() { may_share_ = false; }
  // The pair before shared its blocks: each window's source is queued to be
  // read at once, unasked. The reading thread still proves every chunk after
  // reading it, and reads the destination where it cannot.
  void AssumeSharing() { assume_shared_ = true; }
  // Windows so far whose bytes the reading thread takes from `from`.
  std::uint64_t shared_windows() const { return shared_windows_; }

 private:
  WindowResult CopyThroughViews(std::uint64_t from_offset, std::uint64_t to_offset,
                                std::uint64_t length, ByteSink* sink);
  WindowResult ViewPair(std::uint64_t from_offset, std::uint64_t to_offset, std::uint64_t length,
                        ByteSink* sink);
  WindowResult ReadDestination(std::uint64_t to_offset, std::uint64_t length, ByteSink* sink);
  WindowResult Failed(platform::CopyResult r);

  platform::FileServices& fs_;
  platform::FileHandle from_;
  platform::FileHandle to_;
  ReadBack* read_back_;
  std::uint64_t tag_;
  bool from_outlives_;
  bool may_share_ = true;  // until the pair is found never to share
  bool assume_shared_ = false;
  std::uint64_t shared_windows_ = 0;
  std::uint64_t from_jobs_ = 0;  // the read-back's ticket of the last read of `from`
  bool views_ = false;
  UnbufferedWrites* unbuffered_ = nullptr;
  std::size_t alignment_ = 1;
  std::uint64_t file_end_ = 0;
  int error_ = 0;
  platform::ScopedMapping from_map_;
  platform::ScopedMapping to_map_;
};

}  // namespace karve

#endif  // KARVE_ENGINE_IO_WINDOW_COPY_H_
