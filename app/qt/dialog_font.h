// The main dialog's font and the dialog units it gives.
#ifndef KARVE_APP_QT_DIALOG_FONT_H_
#define KARVE_APP_QT_DIALOG_FONT_H_

#include <QFont>

#include "app/dialog_template.h"

namespace karve::qt {

// The dialog font: the system's default family at the template's size.
QFont DialogFont();
app::BaseUnits DialogBaseUnits(const QFont& font);

}  // namespace karve::qt

#endif  // KARVE_APP_QT_DIALOG_FONT_H_
