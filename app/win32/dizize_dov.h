// The application object of the native build: names the settings root, runs
// the main dialog modally and ends the program when it closes.
#ifndef KARVE_APP_WIN32_DIZIZE_DOV_H_
#define KARVE_APP_WIN32_DIZIZE_DOV_H_

#include <string>

#include "app/karve_dlg.h"
#include "app/win32/karve_window.h"  // <windows.h> without the names the logic uses

namespace karve::win32 {

// The root under which settings would be kept. Nothing is ever stored.
inline constexpr wchar_t kRegistryKey[] = L"应用程序向导生成的本地应用程序";

class DIzizeDov {
 public:
  DIzizeDov();
  virtual ~DIzizeDov();
  DIzizeDov(const DIzizeDov&) = delete;
  DIzizeDov& operator=(const DIzizeDov&) = delete;

  // Runs the dialog to its end. False: the program runs no message loop and
  // ends at once.
  virtual bool InitInstance();

  const std::wstring& RegistryKey() const { return m_registryKey; }

  // The dialog while it runs; nothing before and after.
  app::REdiriDaz* m_pMainWnd = nullptr;
  // The module that holds the template and the icon.
  HINSTANCE m_hInstance = nullptr;

 protected:
  void SetRegistryKey(const wchar_t* key) { m_registryKey = key; }

 private:
  std::wstring m_registryKey;
};

// The one application object.
extern DIzizeDov theApp;

// The program's entry: the command line is not read.
int KarveMain(HINSTANCE instance);

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_DIZIZE_DOV_H_
