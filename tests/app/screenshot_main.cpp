// Shows the main dialog on a real display and saves what the screen shows:
// OUT_DIR/dialog.png (the window with its frame) and OUT_DIR/prompt.png (the
// number prompt over it). Run it under a window manager for the caption.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "app/qt/karve_dialog.h"

namespace {

bool Save(const QWidget& widget, const QString& path) {
  const QRect area = widget.frameGeometry().adjusted(-8, -8, 8, 8);
  const QPixmap shot =
      widget.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return shot.save(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: karve_screenshot OUT_DIR\n");
    return 2;
  }
  QApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Karve"));
  const QDir out(QString::fromLocal8Bit(argv[1]));
  int status = 0;

  karve::app::REdiriDaz dlg;
  karve::qt::KarveDialog window(dlg);

  QTimer::singleShot(1500, [&] {
    if (!Save(window, out.filePath("dialog.png"))) status = 1;
    qobject_cast<QLineEdit*>(window.Control(karve::app::IDC_BLOCK_SIZE))->clear();
    QTimer::singleShot(1500, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (!Save(*box, out.filePath("prompt.png"))) status = 1;
        box->button(QMessageBox::Ok)->click();
      } else {
        status = 1;
      }
      window.EndDialog(karve::app::IDCANCEL);
    });
    dlg.UpdateData(true);  // the emptied field brings up the prompt
  });
  window.DoModal();
  return status;
}
