// The dialog logic's texts are UTF-16, as QString's are: they pass between
// the two unchanged.
#ifndef KARVE_APP_QT_QT_STRING_H_
#define KARVE_APP_QT_QT_STRING_H_

#include <QString>
#include <string_view>

#include "app/dlg_string.h"

namespace karve::qt {

inline QString ToQString(const app::DlgString& text) { return QString::fromStdU16String(text); }
inline app::DlgString ToDlgString(const QString& text) { return text.toStdU16String(); }
inline QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

}  // namespace karve::qt

#endif  // KARVE_APP_QT_QT_STRING_H_
