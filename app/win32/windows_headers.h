// <windows.h> for the native window's files, less the names the dialog logic
// uses for its own: REdiriDaz::MessageBox and the results app::IDOK and
// app::IDCANCEL (the same numbers as the system's).
#ifndef KARVE_APP_WIN32_WINDOWS_HEADERS_H_
#define KARVE_APP_WIN32_WINDOWS_HEADERS_H_

#include <windows.h>
#undef MessageBox
#undef IDOK
#undef IDCANCEL
#undef DeleteFile  // FileServices::DeleteFile, should an engine header follow

#endif  // KARVE_APP_WIN32_WINDOWS_HEADERS_H_
