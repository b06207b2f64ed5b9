// A set's lock: a file no one else may open, removed as its last handle closes.
#include "platform/win32/win32_file_services.h"

namespace karve::platform {

FileHandle Win32FileServices::LockSet(const std::filesystem::path& lock_path, bool wait) {
  int denied = 0;
  for (;;) {
    // A folder or a link at the name is no lock file: opened, it would be
    // held as one, and the link removed as it closes.
    const DWORD attributes = ::GetFileAttributesW(LongForm(lock_path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      Fail(static_cast<DWORD>(ErrorNotRegularFile()));
      return {};
    }
    // No sharing at all: the open itself is the lock. The system removes
    // the file when its last handle closes, a killed holder's included.
    HANDLE h = ::CreateFileW(LongForm(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                             nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY |
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h != INVALID_HANDLE_VALUE) return AsFile(h);
    const DWORD code = ::GetLastError();
    // A file whose last holder just closed it answers ERROR_ACCESS_DENIED
    // while it is being removed: for a moment, not as a folder we may not
    // write to does.
    const bool pending = code == ERROR_ACCESS_DENIED && ++denied < 40;
    if (!pending && (!wait || code != ERROR_SHARING_VIOLATION)) {
      Fail(code == ERROR_SHARING_VIOLATION ? static_cast<DWORD>(ErrorBusy()) : code);
      return {};
    }
    ::Sleep(pending ? 5 : 50);
  }
}

void Win32FileServices::UnlockSet(FileHandle lock, const std::filesystem::path&) {
  if (lock.valid()) ::CloseHandle(AsHandle(lock));
}

}  // namespace karve::platform
