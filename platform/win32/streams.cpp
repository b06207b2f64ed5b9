// Moving a stream's bytes into a file, through a buffer.
#include "platform/win32/win32_file_services.h"

#include <algorithm>

#include "platform/stream_buffer.h"

namespace karve::platform {

// Alternates one read at the stream's own position with one write at `to_offset + *done`, until
// `length` bytes are written or the stream ends. An early end is still kOk; only `*ended` and a
// short `*done` tell of it.
CopyResult Win32FileServices::CopyFromStream(FileHandle from, FileHandle to,
                                             std::uint64_t to_offset, std::uint64_t length,
                                             std::uint64_t* done, std::uint64_t* consumed,
                                             bool* ended) {
  *done = 0;
  *consumed = 0;
  *ended = false;
  std::byte* buffer = StreamBuffer();
  while (*done < length) {
    // The minimum is taken in 64 bits, so a `length` past 4 GiB is not cut by the cast.
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(length - *done, kStreamChunk));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(from), buffer, want, &got, nullptr)) {
      const DWORD code = ::GetLastError();
      // The writer of a pipe closed its end: the stream's end.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
        *ended = true;
        return CopyResult::kOk;
      }
      Fail(code);
      return CopyResult::kSourceFault;
    }
    if (got == 0) {
      *ended = true;
      return CopyResult::kOk;
    }
    *consumed += got;
    // Counted as consumed before the write: if it fails, `*consumed - *done` is the chunk already
    // taken from the stream.
    if (!WriteAtOffset(AsHandle(to), to_offset + *done, buffer, got))
      return CopyResult::kDestinationFault;
    *done += got;
  }
  // `*ended` stays false here, even if the stream holds nothing more: no read has looked past
  // `length`.
  return CopyResult::kOk;
}

}  // namespace karve::platform
