#include "app/qt/dizize_dov.h"

#include <QApplication>
#include <QFileInfo>

#include "app/qt/karve_dialog.h"

namespace karve::qt {

QString ApplicationTitleFor(const QString& executable_path) {
  return QFileInfo(executable_path).completeBaseName();
}

void DIzizeDov::SetRegistryKey(const app::DlgString& key) {
  app::DIzizeDov::SetRegistryKey(key);
  QCoreApplication::setOrganizationName(QString::fromStdU16String(key));
}

void DIzizeDov::RunDialog(app::REdiriDaz& dlg) {
  KarveDialog window(dlg);
  window.DoModal();
}

DIzizeDov theApp;

int KarveMain(int argc, char** argv) {
  // Qt would take options from the command line; the program reads none, so
  // it is handed nothing but the program's own name.
  static char fallback_name[] = "Karve";
  static char* qt_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name, nullptr};
  static int qt_argc = 1;
  QApplication application(qt_argc, qt_argv);
  QCoreApplication::setApplicationName(
      ApplicationTitleFor(QCoreApplication::applicationFilePath()));
  QCoreApplication::setApplicationVersion(QStringLiteral(KARVE_VERSION));
  if (!theApp.InitInstance()) return 0;
  return QApplication::exec();
}

}  // namespace karve::qt
