// The application object: names the settings root, runs the main dialog
// modally and ends the program when it closes.
#ifndef KARVE_APP_QT_DIZIZE_DOV_H_
#define KARVE_APP_QT_DIZIZE_DOV_H_

#include <QString>

#include "app/dizize_dov.h"

namespace karve::qt {

// The root under which settings would be kept. Nothing is ever stored.
using app::kRegistryKey;

// The application title: the executable's file name less its last
// extension ("Karve" gives Karve, "karve.split.exe" gives karve.split).
QString ApplicationTitleFor(const QString& executable_path);

class DIzizeDov final : public app::DIzizeDov {
 protected:
  // Also the organisation Qt files settings under, as the registry root is.
  void SetRegistryKey(const app::DlgString& key) override;
  void RunDialog(app::REdiriDaz& dlg) override;
};

extern DIzizeDov theApp;

// The file named on the command line ("Karve FILE", "Karve -- FILE"), as
// UTF-16; empty for none.
app::DlgString FileToOpen(int argc, char** argv);

// The program's entry: takes the file to open, starts Qt without handing it the command line, sets
// the application title and runs theApp.
int KarveMain(int argc, char** argv);

}  // namespace karve::qt

#endif  // KARVE_APP_QT_DIZIZE_DOV_H_
