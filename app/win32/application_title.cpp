/*
 * Asks Windows for the executable's path and keeps its stem as the caption.
 */
#include "app/win32/application_title.h"

#include <filesystem>

#include "app/win32/windows_headers.h"

namespace karve::win32 {

std::wstring ApplicationTitleFor(const std::wstring& module_path) {
  return std::filesystem::path(module_path).stem().wstring();
}

std::wstring ApplicationTitle() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A full count means truncation, so 260 grows to 520; failure gives 0, an empty title.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return ApplicationTitleFor(path);
}

}  // namespace karve::win32
