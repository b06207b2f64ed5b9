// Reads and writes through a handle: at its position or at an offset.
#include "platform/win32/win32_file_services.h"

#include <algorithm>

namespace karve::platform {

bool WriteAtOffset(HANDLE h, std::uint64_t offset, const std::byte* p, DWORD length) {
  DWORD done = 0;
  while (done < length) {
    OVERLAPPED at{};
    at.Offset = Low(offset + done);
    at.OffsetHigh = High(offset + done);
    DWORD put = 0;
    if (!::WriteFile(h, p + done, length - done, &put, &at)) return FailWithLastError();
    if (put == 0) return Fail(ERROR_DISK_FULL);
    done += put;
  }
  return true;
}

bool ReadAtOffset(HANDLE h, std::uint64_t offset, char* p, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kMaxTransfer));
    OVERLAPPED at{};
    at.Offset = Low(offset + done);
    at.OffsetHigh = High(offset + done);
    DWORD got = 0;
    if (!::ReadFile(h, p + done, want, &got, &at)) {
      const DWORD code = ::GetLastError();
      return Fail(code == ERROR_HANDLE_EOF ? static_cast<DWORD>(ErrorShortFile()) : code);
    }
    if (got == 0) return Fail(static_cast<DWORD>(ErrorShortFile()));
    done += got;
  }
  return true;
}

bool Win32FileServices::Read(FileHandle file, void* buffer, std::size_t length, std::size_t* done) {
  *done = 0;
  auto* p = static_cast<char*>(buffer);
  while (*done < length) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - *done, kMaxTransfer));
    DWORD got = 0;
    if (!::ReadFile(AsHandle(file), p + *done, want, &got, nullptr)) return FailWithLastError();
    if (got == 0) break;
    *done += got;
  }
  return true;
}

bool Win32FileServices::Write(FileHandle file, const void* buffer, std::size_t length) {
  const auto* p = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < length) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kMaxTransfer));
    DWORD put = 0;
    if (!::WriteFile(AsHandle(file), p + done, want, &put, nullptr)) {
      // A pipe whose reader has gone answers either: one code for both.
      const DWORD code = ::GetLastError();
      return Fail(code == ERROR_BROKEN_PIPE ? static_cast<DWORD>(ErrorBrokenPipe()) : code);
    }
    if (put == 0) return Fail(ERROR_DISK_FULL);
    done += put;
  }
  return true;
}

// At an offset of their own (OVERLAPPED), never through the file pointer,
// which a read or write at an offset also moves on a synchronous handle:
// saving and restoring it around the call would race with another thread
// reading the same handle.
bool Win32FileServices::WriteAt(FileHandle file, std::uint64_t offset, const void* buffer,
                                std::size_t length) {
  const auto* p = static_cast<const std::byte*>(buffer);
  for (std::size_t done = 0; done < length;) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(length - done, kMaxTransfer));
    if (!WriteAtOffset(AsHandle(file), offset + done, p + done, want)) return false;
    done += want;
  }
  return true;
}

bool Win32FileServices::ReadAt(FileHandle file, std::uint64_t offset, void* buffer,
                               std::size_t length) {
  return ReadAtOffset(AsHandle(file), offset, static_cast<char*>(buffer), length);
}

void Win32FileServices::CloseFile(FileHandle file) { ::CloseHandle(AsHandle(file)); }

}  // namespace karve::platform
