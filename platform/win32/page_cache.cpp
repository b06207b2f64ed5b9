// Hints about the system's cache, and reads that go around it to the medium.
#include "platform/win32/win32_file_services.h"

#include <algorithm>

namespace karve::platform {

// Sequential reading is a flag of the open, and reads ahead enough as it is.
void Win32FileServices::AdviseSequential(FileHandle) {}

// Windows keeps no count of a file's cached pages to ask.
bool Win32FileServices::CachedBytes(FileHandle, std::uint64_t, std::uint64_t, std::uint64_t*) {
  return Fail(ERROR_NOT_SUPPORTED);
}

void Win32FileServices::DropCached(FileHandle, std::uint64_t, std::uint64_t) {}

FileHandle Win32FileServices::OpenFromMedium(const std::filesystem::path& path) {
  // Unbuffered: every read goes to the device, whatever the cache holds.
  return OpenRegular(path, FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
}

bool Win32FileServices::ReadFromMedium(FileHandle file, std::uint64_t offset, void* buffer,
                                       std::size_t length, std::size_t* done) {
  std::size_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < length) {
    // Whole units of kMediumAlignment, as an unbuffered read must be.
    const DWORD want = static_cast<DWORD>(
        std::min<std::size_t>(length - got, kMaxTransfer / kMediumAlignment * kMediumAlignment));
    OVERLAPPED at{};
    at.Offset = Low(offset + got);
    at.OffsetHigh = High(offset + got);
    DWORD n = 0;
    if (!::ReadFile(AsHandle(file), p + got, want, &n, &at)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return Fail(code);
    }
    if (n == 0) break;
    got += n;
    if (n < want) break;  // the file's end
  }
  *done = got;
  return true;
}

}  // namespace karve::platform
