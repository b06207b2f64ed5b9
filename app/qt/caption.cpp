#include "app/qt/caption.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>

namespace karve::qt {

QString ApplicationTitle() { return QCoreApplication::applicationName(); }

int CaptionWidth(const QString& title) {
  // Window managers draw captions in a title-bar font, often bold; Qt's own
  // guess at that font is the closest there is to ask.
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics metrics(font);
  // Close, maximise and minimise on one side, the window icon on the other,
  // each about a line square with a little space around it. Managers that
  // centre the caption keep it clear of the wider side on both sides, so
  // that side counts twice; then the frame.
  const int button = metrics.height() + 8;
  return metrics.horizontalAdvance(title) + 2 * 3 * button + 2 * 8;
}

}  // namespace karve::qt
