// Copying a range of one file into another, one window at a time.
//
// Inside the kernel where it can (file systems that share blocks then copy
// nothing at all); where the kernel refuses a pair of files, through two
// mapped views of at most one window each, for the rest of the pair's life.
// Built on FileServices alone, so a test double sees every call it makes.
#ifndef KARVE_PLATFORM_WINDOW_COPY_H_
#define KARVE_PLATFORM_WINDOW_COPY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_services.h"

namespace karve::platform {

// Receives the bytes of each window copied.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Update(const std::byte* data, std::size_t length) = 0;
};

// What a window copy comes to. The kernel refusing a pair of files is no
// outcome: the copy then goes through views, inside WindowCopy.
enum class WindowResult {
  kDone,
  kSourceFault,       // the source could not be read
  kDestinationFault,  // the destination could not be written
};

class WindowCopy {
 public:
  // `to` must already have its final length. Neither handle is owned.
  WindowCopy(FileServices& fs, FileHandle from, FileHandle to);
  ~WindowCopy();
  WindowCopy(const WindowCopy&) = delete;
  WindowCopy& operator=(const WindowCopy&) = delete;

  // Copies `length` bytes, at most kMaxWindow. With a sink, hands it the
  // copied bytes in order: read from the source after a kernel copy (where
  // the file system shares blocks, the destination's are the same ones and
  // only the source's are likely in the cache), taken from the destination's
  // view after a copy through views. kSourceFault or kDestinationFault say
  // which side failed; the services' LastError() has the code.
  WindowResult Copy(std::uint64_t from_offset, std::uint64_t to_offset, std::uint64_t length,
                    ByteSink* sink);

  // True once the kernel refused this pair and the views took over.
  bool UsingViews() const { return views_; }

  static constexpr std::uint64_t kMaxWindow = 10485760;  // 10 MiB

 private:
  WindowResult CopyThroughViews(std::uint64_t from_offset, std::uint64_t to_offset,
                                std::uint64_t length, ByteSink* sink);
  WindowResult ReadSource(std::uint64_t from_offset, std::uint64_t length, ByteSink* sink);

  FileServices& fs_;
  FileHandle from_;
  FileHandle to_;
  bool views_ = false;
  ScopedMapping from_map_;
  ScopedMapping to_map_;
};

}  // namespace karve::platform

#endif  // KARVE_PLATFORM_WINDOW_COPY_H_
