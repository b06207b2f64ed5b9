// Names in the extended form, which the system takes past MAX_PATH.
#include "platform/win32/win32_file_services.h"

namespace karve::platform {

// The extended form of `path` ("\\?\C:\...", "\\?\UNC\server\share\..."),
// which the system takes past MAX_PATH whatever the machine's settings.
// As it parses nothing in such a name, the name is first made full and
// normal ("." and "..", "/", trailing dots and spaces resolved as any other
// call would). A name already in a "\\?\" or "\\.\" form, a device name
// (NUL, COM1) and a name the system cannot make full stay as they are.
std::wstring LongForm(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || given.starts_with(L"\\\\?\\") || given.starts_with(L"\\\\.\\")) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return given;
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return given;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return given;
}

}  // namespace karve::platform
