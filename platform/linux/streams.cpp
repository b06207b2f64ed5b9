// Moving a stream's bytes into a file: spliced from a pipe, else read.
#include "platform/linux/linux_file_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/stream_buffer.h"

namespace karve::platform {

// kOk does not mean the whole length was moved: the caller has to look at *done and *ended, and
// may call again for the rest. *consumed counts bytes taken from the stream, *done those put in
// the file; they part only when a write fails after a read.
CopyResult LinuxFileServices::CopyFromStream(FileHandle from, FileHandle to,
                                             std::uint64_t to_offset, std::uint64_t length,
                                             std::uint64_t* done, std::uint64_t* consumed,
                                             bool* ended) {
  *done = 0;
  *consumed = 0;
  *ended = false;
  auto out = static_cast<off_t>(to_offset);
  // From a pipe the pages go straight into the file's cache.
  while (*done < length) {
    const ssize_t n =
        ::splice(Fd(from), nullptr, Fd(to), &out, static_cast<std::size_t>(length - *done),
                 SPLICE_F_MOVE | SPLICE_F_MORE);
    if (n > 0) {
      *done += static_cast<std::uint64_t>(n);
      *consumed = *done;
      continue;
    }
    if (n == 0) {
      *ended = true;
      return CopyResult::kOk;
    }
    const int code = errno;
    // An interrupted wait hands control back with the progress so far; *ended stays false, so a
    // short count is not taken for the stream's end.
    if (code == EINTR) return CopyResult::kOk;
    // Not a pipe (a device, a file given as standard input): read it.
    if (code == EINVAL && *done == 0) break;
    Fail(code);
    // splice gives one errno for both sides, so the code itself has to decide which is blamed; EIO
    // counts against the destination.
    return IsDestinationError(code) || code == EIO ? CopyResult::kDestinationFault
                                                   : CopyResult::kSourceFault;
  }
  if (*done == length) return CopyResult::kOk;
  std::byte* buffer = StreamBuffer();
  while (*done < length) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(length - *done, kStreamChunk));
    const ssize_t n = ::read(Fd(from), buffer, want);
    if (n < 0) {
      if (errno == EINTR) return CopyResult::kOk;
      Fail(errno);
      return CopyResult::kSourceFault;
    }
    if (n == 0) {
      *ended = true;
      return CopyResult::kOk;
    }
    *consumed += static_cast<std::uint64_t>(n);
    // These bytes have already left the stream, so an interrupted write is retried here rather
    // than returned. If 1000 were read and a write fails after 600, *consumed has grown by 1000
    // and *done by 600.
    for (std::size_t put = 0; put < static_cast<std::size_t>(n);) {
      const ssize_t w = ::pwrite(Fd(to), buffer + put, static_cast<std::size_t>(n) - put, out);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Fail(w == 0 ? ENOSPC : errno);
        return CopyResult::kDestinationFault;
      }
      put += static_cast<std::size_t>(w);
      // pwrite does not advance out as splice does.
      out += w;
      *done += static_cast<std::uint64_t>(w);
    }
  }
  return CopyResult::kOk;
}

}  // namespace karve::platform
