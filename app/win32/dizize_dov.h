// The application object of the native build: names the settings root, runs
// the main dialog modally and ends the program when it closes.
#ifndef KARVE_APP_WIN32_DIZIZE_DOV_H_
#define KARVE_APP_WIN32_DIZIZE_DOV_H_

#include "app/dizize_dov.h"
#include "app/win32/windows_headers.h"

namespace karve::win32 {

// The root under which settings would be kept. Nothing is ever stored.
class DIzizeDov final : public app::DIzizeDov {
 public:
  // The module that holds the template and the icon.
  HINSTANCE m_hInstance = nullptr;

 protected:
  void RunDialog(app::REdiriDaz& dlg) override;
};

extern DIzizeDov theApp;

// The program's entry: the command line is not read.
int KarveMain(HINSTANCE instance);

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_DIZIZE_DOV_H_
