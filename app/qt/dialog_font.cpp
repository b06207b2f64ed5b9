#include "app/qt/dialog_font.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>

#include "app/qt/qt_string.h"

namespace karve::qt {

namespace {

bool LabelsFit(const QFont& font) {
  const app::BaseUnits base = DialogBaseUnits(font);
  const QFontMetrics metrics(font);
  for (const app::TextRoom& room : app::LabelTextRooms(app::KarveDialogTemplate())) {
    if (metrics.horizontalAdvance(ToQString(room.text)) > app::MulDiv(room.width, base.cx, 4)) {
      return false;
    }
  }
  return true;
}

}  // namespace

QFont DialogFont() {
  QFont font = QApplication::font();
  font.setPointSize(app::KarveDialogTemplate().font_points);
  if (LabelsFit(font)) return font;
  // The layout was drawn for a narrow dialog font; wide system fonts would
  // hide the ends of the labels, so take a narrow family where one exists.
  for (const char* family : {"Tahoma", "Microsoft Sans Serif", "DejaVu Sans Condensed",
                             "Liberation Sans Narrow", "Nimbus Sans Narrow"}) {
    const QString name = QString::fromLatin1(family);
    if (!QFontDatabase::hasFamily(name)) continue;
    QFont narrow = font;
    narrow.setFamily(name);
    if (LabelsFit(narrow)) return narrow;
  }
  return font;
}

app::BaseUnits DialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  return app::BaseUnitsFromFont(
      metrics.horizontalAdvance(QString::fromLatin1(app::kAlphabet.data(),
                                                    static_cast<qsizetype>(app::kAlphabet.size()))),
      metrics.height());
}

}  // namespace karve::qt
