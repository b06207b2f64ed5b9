// Files created under a temporary name, held by this process alone.
#include "platform/win32/win32_file_services.h"

#include <algorithm>
#include <string>

namespace karve::platform {

namespace {

// Removes the file open as `h` (the very file, whatever its name says by
// now). Asks for the name to go at once where the system can (Windows 10
// and later, the class and flags named here as this SDK hides them below
// that version); elsewhere it goes when the last handle closes.
bool DeleteByHandle(HANDLE h) {
  constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
  constexpr DWORD kDeleteNow = 0x1 | 0x2;  // FILE_DISPOSITION_FLAG_DELETE | _POSIX_SEMANTICS
  DWORD flags = kDeleteNow;
  if (::SetFileInformationByHandle(h, kDispositionInfoEx, &flags, sizeof flags)) return true;
  FILE_DISPOSITION_INFO later{TRUE};
  return ::SetFileInformationByHandle(h, FileDispositionInfo, &later, sizeof later) != 0;
}

enum class Cleared { kRemoved, kNothingThere, kFailed };

std::wstring FinalName(HANDLE h) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return name;
    }
    name.resize(n);
  }
}

// True when the file open as `h` is known to sit somewhere other than
// `path` names: in another folder, or under another name. Where either
// final name cannot be had, nothing is known.
bool LeadsElsewhere(HANDLE h, const std::filesystem::path& path) {
  // Split by hand: the extended form's prefix is no root a path parser knows.
  const std::wstring full = LongForm(path);
  const std::size_t slash = full.find_last_of(L'\\');
  if (!full.starts_with(L"\\\\?\\") || slash == std::wstring::npos) return false;
  std::wstring parent = full.substr(0, slash);
  if (parent.ends_with(L':')) parent += L'\\';  // the root of a drive, not the drive
  HANDLE folder = ::CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = FinalName(folder);
  ::CloseHandle(folder);
  const std::wstring actual = FinalName(h);
  if (expected.empty() || actual.empty()) return false;
  if (expected.back() != L'\\') expected += L'\\';
  expected += full.substr(slash + 1);
  return ::CompareStringOrdinal(expected.c_str(), static_cast<int>(expected.size()), actual.c_str(),
                                static_cast<int>(actual.size()), TRUE) != CSTR_EQUAL;
}

// Whatever stands at a temporary name: a live run's file, which it holds,
// or a leftover or a planted link, which goes. The name itself is opened,
// a link or a folder included. Asking to write is the test of a hold: a
// run that holds its file shares no writing, so the open fails with a
// sharing violation. What goes is deleted through this handle, so it is
// this very file or link, even if the name changed meanwhile.
Cleared ClearName(const std::filesystem::path& path) {
  HANDLE h = ::CreateFileW(LongForm(path).c_str(), DELETE | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES,
                           kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return Cleared::kNothingThere;
    Fail(code == ERROR_SHARING_VIOLATION ? static_cast<DWORD>(ErrorBusy()) : code);
    return Cleared::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info;
  DWORD code = ERROR_SUCCESS;
  if (!::GetFileInformationByHandle(h, &info)) {
    code = ::GetLastError();
  } else if (IsLink(info.dwFileAttributes)) {
    // Nobody's temporary file: the link goes, its target stays.
  } else if (IsDirectory(info.dwFileAttributes)) {
    code = ERROR_ACCESS_DENIED;
  } else if (LeadsElsewhere(h, path)) {
    // Under Wine a host symbolic link looks like the file it points to
    // and deleting it would delete that file: it is left as it is.
    code = ERROR_FILE_EXISTS;
  }
  if (code == ERROR_SUCCESS && !DeleteByHandle(h)) code = ::GetLastError();
  ::CloseHandle(h);
  if (code != ERROR_SUCCESS) {
    Fail(code);
    return Cleared::kFailed;
  }
  return Cleared::kRemoved;
}

// CreateTemporary's file, opened with `flags` besides.
FileHandle CreateHeld(const std::filesystem::path& path, DWORD flags) {
  // A few rounds at most: each one either creates the name, finds it held,
  // or removes a leftover that stood in the way.
  DWORD last = static_cast<DWORD>(ErrorBusy());
  for (int round = 0; round < 16; ++round) {
    // CREATE_NEW never follows a link at the name: the name is taken.
    HANDLE h = ::CreateFileW(LongForm(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareHeld,
                             nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return AsFile(h);
    const DWORD code = ::GetLastError();
    // A folder, or a name still pending deletion, answers
    // ERROR_ACCESS_DENIED; so does a folder we may not create in.
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED) {
      Fail(code);
      return {};
    }
    switch (ClearName(path)) {
      case Cleared::kRemoved:
        last = static_cast<DWORD>(ErrorBusy());
        continue;
      case Cleared::kNothingThere:
        if (code == ERROR_ACCESS_DENIED) {
          Fail(code);
          return {};
        }
        // Gone meanwhile, or (under Wine) a host link to nothing, which
        // takes the name yet cannot be opened or removed from here.
        last = ERROR_FILE_EXISTS;
        continue;
      case Cleared::kFailed:
        return {};
    }
  }
  Fail(last);
  return {};
}

}  // namespace

FileHandle Win32FileServices::CreateTemporary(const std::filesystem::path& path, std::uint32_t) {
  return CreateHeld(path, 0);
}

FileHandle Win32FileServices::CreateUnbufferedTemporary(const std::filesystem::path& path,
                                                        std::uint32_t, std::size_t* alignment) {
  *alignment = 0;
  const FileHandle file = CreateHeld(path, FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH);
  if (!file.valid()) return file;
  // Whole sectors at sector-aligned addresses; 4096 covers both sizes disks
  // have, and a volume that says more is asked for more.
  std::size_t unit = 4096;
  FILE_STORAGE_INFO storage{};
  if (::GetFileInformationByHandleEx(AsHandle(file), FileStorageInfo, &storage, sizeof storage)) {
    unit = std::max<std::size_t>(unit, std::max(storage.LogicalBytesPerSector,
                                                storage.PhysicalBytesPerSectorForPerformance));
  }
  if (unit > kMaxUnbufferedAlignment) {
    // Beyond what a run's buffers keep: an ordinary file in its place.
    ::CloseHandle(AsHandle(file));
    ::DeleteFileW(LongForm(path).c_str());
    return CreateHeld(path, 0);
  }
  *alignment = unit;
  return file;
}

}  // namespace karve::platform
