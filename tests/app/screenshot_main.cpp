// Shows the main dialog on a real display and saves what the screen shows:
// OUT_DIR/dialog.png (the window with its frame), OUT_DIR/prompt.png (the
// number prompt over it), OUT_DIR/karve-ok.png (the screen after a split of a
// sample file chosen through the window), OUT_DIR/qt-replace.png (the
// question before a revert replaces another file), OUT_DIR/qt-failure.png (the box of
// a revert with a part missing, with its detail line) and
// OUT_DIR/qt-progress.png (the progress window during a split). Run it under
// a window manager for the captions.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QPushButton>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "app/qt/karve_dialog.h"

namespace {

bool Save(const QWidget& widget, const QString& path) {
  QRect area = widget.frameGeometry().adjusted(-8, -8, 8, 8);
  // A busy display may not have told Qt the frame's size yet; the caption
  // is what these pictures are for, so take room for it anyway.
  if (widget.windowHandle() != nullptr && widget.windowHandle()->frameMargins().top() == 0) {
    area.setTop(area.top() - 32);
  }
  const QPixmap shot =
      widget.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  return shot.save(path);
}

// Lets the display catch up (map, paint) while the caller waits; input stays out.
void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void WriteSample(const QString& path, std::size_t size) {
  std::ofstream f(path.toStdString(), std::ios::binary);
  std::vector<char> bytes(size, 'k');
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

  karve::app::REdiriDaz dlg{karve::platform::SystemFileServices()};
  karve::qt::KarveDialog window(dlg);

  // Closes whatever box is up, after saving it when `name` is given.
  const auto close_box = [&](const char* name) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      status = 1;
      return;
    }
    if (name != nullptr && !Save(*box, out.filePath(name))) status = 1;
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    (ok != nullptr ? ok : box->button(QMessageBox::No))->click();
  };

  const QString sample = out.filePath("sample.bin");
  const auto click = [&](int id) { qobject_cast<QPushButton*>(window.Control(id))->click(); };
  const auto choose = [&](const QString& path) {
    window.SetFileChooser([path](const QStringList&) { return std::optional<QString>(path); });
  };

  // Last: a split of a larger sample, caught with its progress window up.
  // The grab runs inside the split's own repaint, so the split waits for it.
  QTimer progress_tick;
  int progress_state = 0;
  const std::function<void()> progress_step = [&] {
    const QString big = out.filePath("big.bin");
    WriteSample(big, 200 * 1048576);
    choose(big);
    click(karve::app::IDC_SELECT_SOURCE);
    window.SetProgressShowDelay(0);
    QObject::connect(&progress_tick, &QTimer::timeout, [&] {
      karve::qt::ProgressWindow* progress = window.Progress();
      if (progress_state == 2) {
        // The split's "Karve OK." ends the run.
        if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr) {
          progress_tick.stop();
          close_box(nullptr);
          // The large sample and its parts are no picture; leave none behind.
          std::vector<std::filesystem::path> made;
          for (const auto& entry : std::filesystem::directory_iterator(out.path().toStdString())) {
            if (entry.path().filename().string().starts_with("big.bin")) made.push_back(entry);
          }
          for (const auto& path : made) std::filesystem::remove(path);
          window.EndDialog(karve::app::IDCANCEL);
        }
        return;
      }
      if (progress == nullptr || !progress->isVisible()) return;
      // A slower disk than this machine's, so the picture comes mid-run
      // with a rate and a time left to show.
      QThread::msleep(8);
      if (progress->value() >= 40 && progress->Detail()->text().contains(QStringLiteral("left"))) {
        progress_state = 2;
        Settle(400);  // mapped and painted
        if (!Save(*progress, out.filePath("qt-progress.png"))) status = 1;
      }
    });
    progress_tick.start(0);
    click(karve::app::IDC_KARVE);
  };

  // Then a revert with a part missing: the engine's message and the detail.
  const std::function<void()> failure_step = [&] {
    std::filesystem::remove((sample + QStringLiteral(".PART_3")).toStdString());
    choose(sample + QStringLiteral(".INDEX"));
    click(karve::app::IDC_SELECT_INDEX);
    QTimer::singleShot(1500, [&] {
      close_box("qt-failure.png");
      QTimer::singleShot(500, progress_step);
    });
    click(karve::app::IDC_REVERT);
  };

  // Before it, a revert over another file at the output name: the question.
  const std::function<void()> question_step = [&] {
    choose(sample + QStringLiteral(".INDEX"));
    click(karve::app::IDC_SELECT_INDEX);
    WriteSample(sample, 10);
    QTimer::singleShot(1500, [&] {
      close_box("qt-replace.png");
      std::filesystem::remove(sample.toStdString());
      QTimer::singleShot(500, failure_step);
    });
    click(karve::app::IDC_REVERT);
  };

  QTimer::singleShot(1500, [&] {
    if (!Save(window, out.filePath("dialog.png"))) status = 1;
    // Emptying the field brings up the prompt, then the smallest block size's
    // message (nothing was chosen yet, so the value kept is 0).
    QTimer::singleShot(1500, [&] { close_box("prompt.png"); });
    QTimer::singleShot(2500, [&] { close_box(nullptr); });
    QTimer::singleShot(3500, [&] {
      // A sample to split: chosen through the window's Select, then Karve.
      WriteSample(sample, 5 * 1048576 - 1);
      choose(sample);
      click(karve::app::IDC_SELECT_SOURCE);
      QTimer::singleShot(1500, [&] {
        if (QApplication::activeModalWidget() == nullptr) {
          status = 1;
        } else {
          if (!Save(window, out.filePath("karve-ok.png"))) status = 1;
        }
        close_box(nullptr);
        QTimer::singleShot(500, question_step);
      });
      click(karve::app::IDC_KARVE);
    });
    // Emptied, then left for another control: editing ends there.
    auto* block = qobject_cast<QLineEdit*>(window.Control(karve::app::IDC_BLOCK_SIZE));
    block->setFocus();
    block->clear();
    window.Control(karve::app::IDC_SELECT_INDEX)->setFocus(Qt::TabFocusReason);
  });
  window.DoModal();
  return status;
}
