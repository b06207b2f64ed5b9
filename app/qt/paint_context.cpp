/*
 * Draws through one lazily opened QPainter that EraseIconBackground and DrawIcon share; sizes come
 * from the widget and its style without opening it.
 */
#include "app/qt/paint_context.h"

#include <QPalette>
#include <QStyle>

#include "app/qt/main_frame_icon.h"

namespace karve::qt {

void QtPaintContext::EraseIconBackground() {
  Painter().fillRect(m_widget.rect(), m_widget.palette().color(QPalette::Window));
}

app::Size QtPaintContext::SystemIconSize() const {
  const int side = m_widget.style()->pixelMetric(QStyle::PM_LargeIconSize);
  return {side, side};
}

app::Size QtPaintContext::ClientSize() const { return {m_widget.width(), m_widget.height()}; }

void QtPaintContext::DrawIcon(int x, int y, app::IconHandle /*icon*/) {
  const app::Size size = SystemIconSize();
  Painter().drawPixmap(x, y, MainFrameIcon().pixmap(size.cx, size.cy));
}

QPainter& QtPaintContext::Painter() {
  // The painter ends with this object, which must go before another painter opens on the widget.
  if (!m_painter) m_painter.emplace(&m_widget);
  return *m_painter;
}

}  // namespace karve::qt
