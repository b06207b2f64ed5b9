// Shows the main dialog on a real display and saves what the screen shows:
// OUT_DIR/dialog.png (the window with its frame) and OUT_DIR/prompt.png (the
// number prompt over it) and OUT_DIR/karve-ok.png (the screen after a split
// of a sample file chosen through the window). Run it under a window manager
// for the caption.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QPushButton>
#include <cstdio>
#include <fstream>
#include <vector>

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

  // Closes whatever box is up, after saving it when `name` is given.
  const auto close_box = [&](const char* name) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      status = 1;
      return;
    }
    if (name != nullptr && !Save(*box, out.filePath(name))) status = 1;
    box->button(QMessageBox::Ok)->click();
  };

  QTimer::singleShot(1500, [&] {
    if (!Save(window, out.filePath("dialog.png"))) status = 1;
    // Emptying the field brings up the prompt, then the smallest block size's
    // message (nothing was chosen yet, so the value kept is 0).
    QTimer::singleShot(1500, [&] { close_box("prompt.png"); });
    QTimer::singleShot(2500, [&] { close_box(nullptr); });
    QTimer::singleShot(3500, [&] {
      // A sample to split: chosen through the window's Select, then Karve.
      const QString sample = out.filePath("sample.bin");
      {
        std::ofstream f(sample.toStdString(), std::ios::binary);
        std::vector<char> bytes(5 * 1048576 - 1, 'k');
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      window.SetFileChooser(
          [sample](const QStringList&) { return std::optional<QString>(sample); });
      qobject_cast<QPushButton*>(window.Control(karve::app::IDC_SELECT_SOURCE))->click();
      QTimer::singleShot(1500, [&] {
        if (QApplication::activeModalWidget() == nullptr) {
          status = 1;
        } else {
          if (!Save(window, out.filePath("karve-ok.png"))) status = 1;
        }
        close_box(nullptr);
        window.EndDialog(karve::app::IDCANCEL);
      });
      qobject_cast<QPushButton*>(window.Control(karve::app::IDC_KARVE))->click();
    });
    qobject_cast<QLineEdit*>(window.Control(karve::app::IDC_BLOCK_SIZE))->clear();
  });
  window.DoModal();
  return status;
}
