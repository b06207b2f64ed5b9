// Paints the minimised main dialog through the dialog logic.
#ifndef KARVE_APP_QT_PAINT_CONTEXT_H_
#define KARVE_APP_QT_PAINT_CONTEXT_H_

#include <QPainter>
#include <QWidget>
#include <optional>

#include "app/dialog_window.h"

namespace karve::qt {

// The painter opens only when the logic draws, so a normal paint is left to
// the widget's base class.
class QtPaintContext : public app::PaintContext {
 public:
  explicit QtPaintContext(QWidget& widget) : m_widget(widget) {}
  void EraseIconBackground() override;
  app::Size SystemIconSize() const override;
  app::Size ClientSize() const override;
  void DrawIcon(int x, int y, app::IconHandle icon) override;

 private:
  QPainter& Painter();

  QWidget& m_widget;
  std::optional<QPainter> m_painter;
};

}  // namespace karve::qt

#endif  // KARVE_APP_QT_PAINT_CONTEXT_H_
