// wchar_t is UTF-16 on Windows, so the dialog's texts pass as they are.
#ifndef KARVE_APP_WIN32_WIDE_STRING_H_
#define KARVE_APP_WIN32_WIDE_STRING_H_

#include <string>

#include "app/dlg_string.h"

namespace karve::win32 {

inline std::wstring Wide(const app::DlgString& s) { return std::wstring(s.begin(), s.end()); }
inline app::DlgString Dlg(const std::wstring& s) { return app::DlgString(s.begin(), s.end()); }

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_WIDE_STRING_H_
