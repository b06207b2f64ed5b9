// The application object: names the settings root, runs the main dialog
// modally and ends the program when it closes.
#ifndef KARVE_APP_QT_DIZIZE_DOV_H_
#define KARVE_APP_QT_DIZIZE_DOV_H_

#include <QString>

#include "app/karve_dlg.h"

namespace karve::qt {

// The root under which settings would be kept. Nothing is ever stored.
inline constexpr char16_t kRegistryKey[] = u"应用程序向导生成的本地应用程序";

// The application title: the executable's file name less its last
// extension ("Karve" gives Karve, "karve.split.exe" gives karve.split).
QString ApplicationTitleFor(const QString& executable_path);

class DIzizeDov {
 public:
  DIzizeDov();
  virtual ~DIzizeDov();
  DIzizeDov(const DIzizeDov&) = delete;
  DIzizeDov& operator=(const DIzizeDov&) = delete;

  // Runs the dialog to its end. False: the program runs no event loop and
  // ends at once.
  virtual bool InitInstance();

  QString RegistryKey() const { return m_registryKey; }

  // The dialog while it runs; nothing before and after.
  app::REdiriDaz* m_pMainWnd = nullptr;

 protected:
  void SetRegistryKey(const QString& key);

 private:
  QString m_registryKey;
};

// The one application object.
extern DIzizeDov theApp;

// The program's entry: starts Qt without handing it the command line, sets
// the application title and runs theApp.
int KarveMain(int argc, char** argv);

}  // namespace karve::qt

#endif  // KARVE_APP_QT_DIZIZE_DOV_H_
