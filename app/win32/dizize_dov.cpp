#include "app/win32/dizize_dov.h"

#include <shellapi.h>

#include <string_view>

#include "app/win32/karve_window.h"
#include "app/win32/wide_string.h"

namespace karve::win32 {

void DIzizeDov::RunDialog(app::REdiriDaz& dlg) {
  KarveWindow window(dlg, m_hInstance);
  window.DoModal();
}

DIzizeDov theApp;

int KarveMain(HINSTANCE instance) {
  // A missing disk or a drive without media is reported by the failing call,
  // not by a box of the system's own.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  theApp.m_hInstance = instance;
  // "Karve.exe FILE", as Explorer's Open with starts it.
  int argc = 0;
  if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
    int first = 1;
    if (first < argc && std::wstring_view(argv[first]) == L"--") ++first;
    if (first < argc) theApp.m_strFileToOpen = Dlg(argv[first]);
    ::LocalFree(argv);
  }
  theApp.InitInstance();
  return 0;
}

}  // namespace karve::win32
