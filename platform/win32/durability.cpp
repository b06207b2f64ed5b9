// Getting data to the disk; names are durable by themselves here.
#include "platform/win32/win32_file_services.h"

namespace karve::platform {

// The system writes back on its own; only the wait can be asked for.
bool Win32FileServices::StartWriteback(FileHandle) { return true; }

bool Win32FileServices::SyncData(FileHandle file) {
  if (!::FlushFileBuffers(AsHandle(file))) return FailWithLastError();
  return true;
}

bool Win32FileServices::WaitWriteback(FileHandle file) { return SyncData(file); }

bool Win32FileServices::SyncFileData(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
  const bool synced = ::FlushFileBuffers(h) != 0;
  const DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!synced) return Fail(code);
  return true;
}

// NTFS journals its names: a rename is durable once made.
bool Win32FileServices::SyncFolder(const std::filesystem::path&) { return true; }

}  // namespace karve::platform
