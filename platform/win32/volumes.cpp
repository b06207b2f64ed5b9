// What a folder's volume allows and holds: name length, free room, file system, removable.
#include "platform/win32/win32_file_services.h"

#include <string>
#include "strings/utf.h"

namespace karve::platform {

bool Win32FileServices::GetMaxNameLength(const std::filesystem::path&, std::size_t* length) {
  *length = 255;  // UTF-16 units per component, on NTFS, FAT32 and exFAT alike
  return true;
}

bool Win32FileServices::GetVolumeFacts(const std::filesystem::path& folder, VolumeFacts* facts) {
  const std::wstring where = folder.empty() ? L"." : folder.wstring();
  wchar_t root[MAX_PATH + 1];
  if (!::GetVolumePathNameW(where.c_str(), root, MAX_PATH + 1)) return FailWithLastError();
  DWORD serial = 0, longest = 0, flags = 0;
  wchar_t system[MAX_PATH + 1] = {};
  if (!::GetVolumeInformationW(root, nullptr, 0, &serial, &longest, &flags, system, MAX_PATH + 1))
    return FailWithLastError();
  ULARGE_INTEGER free_to_caller;
  if (!::GetDiskFreeSpaceExW(where.c_str(), &free_to_caller, nullptr, nullptr))
    return FailWithLastError();
  VolumeFacts out;
  out.free_bytes = free_to_caller.QuadPart;
  out.device = serial;
  for (const wchar_t* c = system; *c != 0; ++c) out.file_system += static_cast<char>(*c & 0x7F);
  // FAT12, FAT16 and FAT32 alike keep a file's size in 32 bits.
  if (out.file_system == "FAT" || out.file_system == "FAT32") out.max_file_size = 0xFFFFFFFFu;
  constexpr DWORD kBlockRefcounting = 0x08000000;  // FILE_SUPPORTS_BLOCK_REFCOUNTING
  out.may_share_blocks = (flags & kBlockRefcounting) != 0;
  out.removable = ::GetDriveTypeW(root) == DRIVE_REMOVABLE;
  *facts = std::move(out);
  return true;
}

}  // namespace karve::platform
