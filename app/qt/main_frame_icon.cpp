/*
 * Gathers three built-in PNG sizes into one QIcon, so Qt can pick by requested size.
 */
#include "app/qt/main_frame_icon.h"

#include <QSize>
#include <QString>

namespace karve::qt {

QIcon MainFrameIcon() {
  QIcon icon;
  for (int side : {48, 32, 16}) {
    icon.addFile(QStringLiteral(":/icons/karve-%1.png").arg(side), QSize(side, side));
  }
  return icon;
}

}  // namespace karve::qt
