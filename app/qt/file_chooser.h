// The system's open-file chooser, offered the dialog's filter.
#ifndef KARVE_APP_QT_FILE_CHOOSER_H_
#define KARVE_APP_QT_FILE_CHOOSER_H_

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "app/dlg_string.h"

namespace karve::qt {

// "Text (pattern pattern)" entries, one per filter of the compact form.
QStringList QtNameFilters(const app::DlgString& filter);

// Runs Qt's chooser over `parent` with the name filters (empty: every
// file); the chosen path, or nothing when cancelled.
std::optional<QString> RunSystemFileChooser(QWidget* parent, const QStringList& name_filters);

}  // namespace karve::qt

#endif  // KARVE_APP_QT_FILE_CHOOSER_H_
