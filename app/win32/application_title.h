// The caption of every window of the program but the main dialog.
#ifndef KARVE_APP_WIN32_APPLICATION_TITLE_H_
#define KARVE_APP_WIN32_APPLICATION_TITLE_H_

#include <string>

namespace karve::win32 {

// The caption of every message box: the executable's file name less its
// extension ("C:\\bin\\Karve.exe" gives Karve).
std::wstring ApplicationTitleFor(const std::wstring& module_path);
std::wstring ApplicationTitle();

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_APPLICATION_TITLE_H_
