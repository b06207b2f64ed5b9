// The application object, one for both windows: it names the registry root,
// runs the main dialog modally to its end, and tells the platform to run no
// event loop after it. Each window layer supplies only how its window runs.
#ifndef KARVE_APP_DIZIZE_DOV_H_
#define KARVE_APP_DIZIZE_DOV_H_

#include <optional>
#include <string>
#include <string_view>

#include "app/dlg_string.h"
#include "app/karve_dlg.h"

namespace karve::app {

// Named, never read or written.
inline constexpr char16_t kRegistryKey[] = u"应用程序向导生成的本地应用程序";

// What "Karve --help" and "Karve --version" print on standard output in
// place of opening the dialog; nothing for any other first argument, which
// names a file to open.
std::optional<std::string> StartUpText(std::u16string_view argument, std::string_view version);

class DIzizeDov {
 public:
  DIzizeDov();
  virtual ~DIzizeDov();
  DIzizeDov(const DIzizeDov&) = delete;
  DIzizeDov& operator=(const DIzizeDov&) = delete;

  // Runs the dialog to its end. False: the program runs no event loop and
  // ends at once.
  virtual bool InitInstance();

  const DlgString& RegistryKey() const { return m_strRegistryKey; }

  // A file named on the command line, taken as if dropped once the dialog
  // is up; empty for none.
  DlgString m_strFileToOpen;

  // The dialog while it runs; nothing before and after.
  REdiriDaz* m_pMainWnd = nullptr;

 protected:
  virtual void SetRegistryKey(const DlgString& key) { m_strRegistryKey = key; }
  // Shows the dialog in this layer's window; returns when it has closed.
  virtual void RunDialog(REdiriDaz& dlg) = 0;

 private:
  DlgString m_strRegistryKey;
};

}  // namespace karve::app

#endif  // KARVE_APP_DIZIZE_DOV_H_
