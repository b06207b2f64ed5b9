/*
 * Turns the compact filter into Qt name filters and runs a modal open-file chooser with them.
 */
#include "app/qt/file_chooser.h"

#include <QDialog>
#include <QFileDialog>

#include "app/file_filter.h"
#include "app/qt/qt_string.h"

namespace karve::qt {

QStringList QtNameFilters(const app::DlgString& filter) {
  QStringList result;
  for (const app::FileFilter& entry : app::ParseFileFilter(filter)) {
    QStringList patterns;
    for (const app::DlgString& pattern : entry.patterns) patterns << ToQString(pattern);
    // Text T with patterns *.a and *.b becomes "T (*.a *.b)". One arg call fills both places, so a
    // "%2" inside the text stays literal.
    result << QStringLiteral("%1 (%2)").arg(ToQString(entry.text), patterns.join(u' '));
  }
  return result;
}

std::optional<QString> RunSystemFileChooser(QWidget* parent, const QStringList& name_filters) {
  QFileDialog chooser(parent);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name of a file that does not exist is accepted as it is.
  chooser.setFileMode(QFileDialog::AnyFile);
  // Qt still matches by the patterns in parentheses; this only keeps them out of the displayed
  // filter names.
  chooser.setOption(QFileDialog::HideNameFilterDetails);
  if (!name_filters.isEmpty()) chooser.setNameFilters(name_filters);
  if (chooser.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = chooser.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

}  // namespace karve::qt
