#include "app/win32/dizize_dov.h"

#include "app/win32/karve_window.h"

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
  theApp.InitInstance();
  return 0;
}

}  // namespace karve::win32
