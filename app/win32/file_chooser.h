// The system's open-file chooser, offered the dialog's filter: the newer
// chooser where it can be made, the older one otherwise.
#ifndef KARVE_APP_WIN32_FILE_CHOOSER_H_
#define KARVE_APP_WIN32_FILE_CHOOSER_H_

#include <optional>
#include <string>
#include <vector>

#include "app/dlg_string.h"
#include "app/win32/windows_headers.h"

namespace karve::win32 {

// The chooser's filter in the form the system's dialogs take: "Text|a;b||"
// gives text and pattern pairs.
struct FilterSpec {
  std::wstring text;
  std::wstring patterns;  // separated by ';'
};
std::vector<FilterSpec> SystemFilter(const app::DlgString& filter);

// Runs a chooser over `owner` with the filter (empty: every file); the
// chosen path, or nothing when cancelled or when no chooser could be made.
std::optional<std::wstring> RunSystemFileChooser(HWND owner, const std::vector<FilterSpec>& filter);

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_FILE_CHOOSER_H_
