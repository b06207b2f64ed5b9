// Removing, renaming and listing names in a folder.
#include "platform/win32/win32_file_services.h"

#include <string>

namespace karve::platform {

bool Win32FileServices::DeleteFile(const std::filesystem::path& path) {
  // DeleteFileW removes a link itself, never its target.
  if (!::DeleteFileW(LongForm(path).c_str())) return FailWithLastError();
  return true;
}

bool Win32FileServices::Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without MOVEFILE_COPY_ALLOWED: one step on one volume, or a failure.
  if (!::MoveFileExW(LongForm(from).c_str(), LongForm(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return FailWithLastError();
  return true;
}

bool Win32FileServices::ListFolder(const std::filesystem::path& folder,
                                   std::vector<std::filesystem::path>* names) {
  std::wstring pattern = LongForm(folder.empty() ? std::filesystem::path(L".") : folder);
  if (!pattern.ends_with(L'\\')) pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  names->clear();
  if (search == INVALID_HANDLE_VALUE) {
    // The root of an empty drive has not even "." and "..".
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    return FailWithLastError();
  }
  DWORD code = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names->emplace_back(std::wstring(name));
    if (!::FindNextFileW(search, &found)) {
      // Any failure ends the listing; only "no more" is the normal end.
      code = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) return Fail(code);
  return true;
}

}  // namespace karve::platform
