/*
 * Fills a QMessageBox once in the constructor, then corrects its width whenever Qt lays it out.
 * Showing and layout requests both go to the base class first and then to WidenForCaption, which
 * leaves a box that is already wide enough alone.
 */
#include "app/qt/message_box.h"

#include <QFontMetrics>
#include <QLayout>

#include <algorithm>

#include "app/qt/caption.h"

namespace karve::qt {

CaptionedMessageBox::CaptionedMessageBox(QWidget* parent, const QString& text,
                                         const QString& detail, Icon icon)
    : QMessageBox(parent) {
  setWindowTitle(ApplicationTitle());
  setTextFormat(Qt::PlainText);  // paths and messages are never markup
  setText(text);
  setIcon(icon);
  setStandardButtons(QMessageBox::Ok);
  if (!detail.isEmpty()) {
    setInformativeText(detail);
    if (QLabel* label = DetailLabel()) {
      // A file name may hold '<' or '&': the line is shown as it is.
      label->setTextFormat(Qt::PlainText);
      // On one line where it fits a box of reasonable width; wrapped beyond.
      constexpr int kOneLineWidth = 640;
      // A detail 500 pixels wide stays on one line; one of 900 wraps in a label at least 640 wide.
      if (label->fontMetrics().horizontalAdvance(detail) <= kOneLineWidth) {
        label->setWordWrap(false);
      } else {
        label->setMinimumWidth(kOneLineWidth);
      }
    }
  }
}

QLabel* CaptionedMessageBox::DetailLabel() const {
  if (informativeText().isEmpty()) return nullptr;
  // The name is Qt's internal one, so matching by text is the fallback.
  if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) return label;
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->text() == informativeText()) return label;
  }
  return nullptr;
}

bool CaptionedMessageBox::event(QEvent* event) {
  const bool result = QMessageBox::event(event);
  if (event->type() == QEvent::LayoutRequest && isVisible()) WidenForCaption();
  return result;
}

void CaptionedMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  WidenForCaption();
}

void CaptionedMessageBox::WidenForCaption() {
  const int needed = CaptionWidth(windowTitle());
  if (width() >= needed || layout() == nullptr) return;
  layout()->activate();
  // Wrapped text may need less height at the new width, so the height is computed for that width;
  // the box still never gets shorter here.
  const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(needed)
                                                   : layout()->totalMinimumSize().height();
  setFixedSize(needed, std::max(height, this->height()));
}

}  // namespace karve::qt
