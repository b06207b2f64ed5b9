// The caption every window of the program but the main dialog carries, and
// the width a window needs to show it whole.
#ifndef KARVE_APP_QT_CAPTION_H_
#define KARVE_APP_QT_CAPTION_H_

#include <QString>

namespace karve::qt {

// The caption of every message box: the application title.
QString ApplicationTitle();

// How wide a top-level window must be for a window manager to show `title`
// whole: the text in a bold title-bar font, with room for the window's icon
// and its buttons beside it.
int CaptionWidth(const QString& title);

}  // namespace karve::qt

#endif  // KARVE_APP_QT_CAPTION_H_
