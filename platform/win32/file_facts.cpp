// What a file is: its size, identity, kind, stamp and permission bits.
#include "platform/win32/win32_file_services.h"

namespace karve::platform {

namespace {

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// kMissing when the last call failed because nothing is at the name,
// else that failure.
bool MissingOrFail(FileKind* kind) {
  const DWORD code = ::GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_INVALID_NAME &&
      code != ERROR_INVALID_DRIVE && code != ERROR_BAD_NETPATH && code != ERROR_BAD_NET_NAME)
    return Fail(code);
  *kind = FileKind::kMissing;
  return true;
}

// Whether the reparse point at `path` is a link or a junction, by its tag.
bool IsNameSurrogate(const std::filesystem::path& path) {
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW(LongForm(path).c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return true;
  ::FindClose(h);
  return IsReparseTagNameSurrogate(found.dwReserved0);
}

}  // namespace

bool Win32FileServices::GetSize(FileHandle file, std::uint64_t* size) {
  LARGE_INTEGER li;
  if (!::GetFileSizeEx(AsHandle(file), &li)) return FailWithLastError();
  *size = static_cast<std::uint64_t>(li.QuadPart);
  return true;
}

bool Win32FileServices::SetLength(FileHandle file, std::uint64_t length) {
  if (length > static_cast<std::uint64_t>(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
  std::uint64_t now = 0;
  if (!GetSize(file, &now)) return false;
  if (length > now) {
    // Reserving the clusters first makes a full disk fail here, with
    // ERROR_DISK_FULL, rather than as a fault in the middle of a copy.
    FILE_ALLOCATION_INFO allocation;
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(AsHandle(file), FileAllocationInfo, &allocation,
                                      sizeof allocation)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL) return Fail(code);
      // A file system without allocation sizes still gets its length below.
    }
  }
  // FILE_END_OF_FILE_INFO leaves the file pointer where it was.
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(AsHandle(file), FileEndOfFileInfo, &end, sizeof end))
    return FailWithLastError();
  return true;
}

bool Win32FileServices::GetFileId(FileHandle file, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(AsHandle(file), &info)) return FailWithLastError();
  *id = IdOf(info);
  return true;
}

bool Win32FileServices::GetPathId(const std::filesystem::path& path, FileId* id) {
  // The name itself: a link is opened, not followed, and a folder too.
  // Asking for the attributes only conflicts with no one's share mode.
  HANDLE h =
      ::CreateFileW(LongForm(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailWithLastError();
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
  if (!ok) FailWithLastError();
  ::CloseHandle(h);
  if (ok) *id = IdOf(info);
  return ok;
}

bool Win32FileServices::GetPathKind(const std::filesystem::path& path, FollowLink follow,
                                    FileKind* kind) {
  DWORD attributes = ::GetFileAttributesW(LongForm(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return MissingOrFail(kind);
  if (IsLink(attributes)) {
    if (follow == FollowLink::kNo) {
      // Only a link or a junction leads elsewhere; other reparse points
      // (a file kept in the cloud, a deduplicated one) are what they hold.
      if (IsNameSurrogate(path)) {
        *kind = FileKind::kLink;
        return true;
      }
    } else {
      // What the link leads to: the name opened as opening it would, for
      // its attributes alone.
      HANDLE h = ::CreateFileW(LongForm(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (h == INVALID_HANDLE_VALUE) return MissingOrFail(kind);
      BY_HANDLE_FILE_INFORMATION info;
      const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
      if (!ok) FailWithLastError();
      ::CloseHandle(h);
      if (!ok) return false;
      attributes = info.dwFileAttributes;
    }
  }
  *kind = IsDirectory(attributes)                     ? FileKind::kFolder
          : (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? FileKind::kCharacterDevice
                                                      : FileKind::kRegular;
  return true;
}

bool Win32FileServices::GetStamp(FileHandle file, FileStamp* stamp) {
  FILE_BASIC_INFO basic;
  std::uint64_t size = 0;
  if (!GetSize(file, &size)) return false;
  if (!::GetFileInformationByHandleEx(AsHandle(file), FileBasicInfo, &basic, sizeof basic))
    return FailWithLastError();
  // Kept in the system's 100-nanosecond ticks since 1601: in nanoseconds
  // a time of today would already pass what 64 bits can hold.
  *stamp = {size, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
  return true;
}

bool Win32FileServices::GetPermissions(FileHandle, std::uint32_t* permissions) {
  // Windows keeps no such bits; what is given here is ignored on creation.
  *permissions = kDefaultPermissions;
  return true;
}

std::int64_t StampSeconds(std::int64_t time) {
  // 100-nanosecond ticks since 1601, which is 11644473600 s before 1970.
  constexpr std::int64_t kPerSecond = 10000000;
  constexpr std::int64_t kFrom1601To1970 = 11644473600;
  return time / kPerSecond - (time % kPerSecond < 0 ? 1 : 0) - kFrom1601To1970;
}

}  // namespace karve::platform
