// Answers the modal windows a widget test opens, from inside their loops.
#ifndef KARVE_TESTS_APP_MODAL_ANSWERER_H_
#define KARVE_TESTS_APP_MODAL_ANSWERER_H_

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/qt/message_box.h"

namespace karve::qt {

// Answers modal windows from inside their own event loops. A box is read and
// closed with OK; a file chooser goes to `on_chooser`; other modal windows
// go to `on_modal`.
class ModalAnswerer {
 public:
  struct SeenBox {
    QString title;
    QString text;
    QString detail;  // the line beneath the text; empty when there is none
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent;
    int width;          // as it was shown
    bool detail_plain;  // the detail's label shows its text as it is, never as markup
    QMessageBox::StandardButton default_button;
  };

  ModalAnswerer() {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(5);
  }

  std::vector<SeenBox> boxes;
  // What a box without OK (a question) is answered with.
  QMessageBox::StandardButton answer = QMessageBox::No;
  std::function<void(QFileDialog&)> on_chooser = [](QFileDialog& d) { d.reject(); };
  std::function<void(QWidget&)> on_modal;

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (!box->isVisible()) return;
      auto* captioned = qobject_cast<CaptionedMessageBox*>(box);
      QLabel* detail = captioned != nullptr ? captioned->DetailLabel() : nullptr;
      boxes.push_back({box->windowTitle(), box->text(), box->informativeText(), box->icon(),
                       box->standardButtons(), box->parentWidget(), box->width(),
                       detail != nullptr && detail->textFormat() == Qt::PlainText,
                       box->standardButton(box->defaultButton())});
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      (ok != nullptr ? ok : box->button(answer))->click();
    } else if (auto* chooser = qobject_cast<QFileDialog*>(modal)) {
      if (chooser->isVisible()) on_chooser(*chooser);
    } else if (modal != nullptr && modal->isVisible() && on_modal) {
      on_modal(*modal);
    }
  }

  QTimer m_timer;
};

}  // namespace karve::qt

#endif  // KARVE_TESTS_APP_MODAL_ANSWERER_H_
