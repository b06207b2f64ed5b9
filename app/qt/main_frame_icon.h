// The program's icon, from the resources built into it.
#ifndef KARVE_APP_QT_MAIN_FRAME_ICON_H_
#define KARVE_APP_QT_MAIN_FRAME_ICON_H_

#include <QIcon>

namespace karve::qt {

// IDR_MAINFRAME at every size it comes in.
QIcon MainFrameIcon();

}  // namespace karve::qt

#endif  // KARVE_APP_QT_MAIN_FRAME_ICON_H_
