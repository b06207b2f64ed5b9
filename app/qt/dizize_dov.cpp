/*
 * Starts the Qt program. KarveMain either prints a start-up text without creating a QApplication,
 * or stores the file to open in theApp, names the application and enters the event loop once
 * InitInstance returns true. RunDialog blocks in DoModal, as its window lives on the stack.
 */
#include "app/qt/dizize_dov.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <string_view>

#include "app/qt/karve_dialog.h"
#include "text/file_names.h"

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

app::DlgString FileToOpen(int argc, char** argv) {
  int first = 1;
  // With "Karve -- -a.bin", first becomes 2 and "-a.bin" is the name.
  if (first < argc && argv[first] != nullptr && std::string_view(argv[first]) == "--") ++first;
  if (first >= argc || argv[first] == nullptr || *argv[first] == '\0') return {};
  return text::PathUtf16(text::PathFromBytes(argv[first]));
}

int KarveMain(int argc, char** argv) {
  if (argc > 1 && argv[1] != nullptr) {
    if (const auto text = app::StartUpText(Utf8ToUtf16(argv[1]), KARVE_VERSION)) {
      std::fwrite(text->data(), 1, text->size(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  theApp.m_strFileToOpen = FileToOpen(argc, argv);
  // Qt would take options from the command line; the program reads only a
  // file name, so Qt is handed nothing but the program's own name.
  static char fallback_name[] = "Karve";
  // QApplication refers to qt_argc and qt_argv while it lives, so both must outlast it.
  static char* qt_argv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallback_name, nullptr};
  static int qt_argc = 1;
  QApplication application(qt_argc, qt_argv);
  // applicationFilePath needs the application object, so the title is set after its construction.
  QCoreApplication::setApplicationName(
      ApplicationTitleFor(QCoreApplication::applicationFilePath()));
  QCoreApplication::setApplicationVersion(QStringLiteral(KARVE_VERSION));
  if (!theApp.InitInstance()) return 0;
  return QApplication::exec();
}

}  // namespace karve::qt
