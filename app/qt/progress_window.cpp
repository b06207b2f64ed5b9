#include "app/qt/progress_window.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "app/qt/caption.h"
#include "text/progress_text.h"

namespace karve::qt {

ProgressWindow::ProgressWindow(QWidget* parent, const QString& what)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setWindowTitle(ApplicationTitle());
  // Blocks input to every other window while it shows; the command runs
  // inside the handler that started it, so nothing else may start.
  setWindowModality(Qt::ApplicationModal);

  m_what = new QLabel(what, this);
  m_bar = new QProgressBar(this);
  m_bar->setRange(0, 100);
  m_bar->setValue(0);
  m_bar->setTextVisible(true);
  m_bar->setFormat(QStringLiteral("%p%"));
  m_detail = new QLabel(this);
  m_detail->setTextFormat(Qt::PlainText);
  // Room for the longest line it shows, so the window keeps its size as the
  // figures change, and for the caption.
  const int line =
      fontMetrics().horizontalAdvance(QString::fromStdString(text::WidestProgressDetail()));
  m_detail->setMinimumWidth(std::max(line, CaptionWidth(windowTitle())));
  m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
  connect(m_cancel, &QPushButton::clicked, this, &ProgressWindow::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_what);
  layout->addWidget(m_bar);
  layout->addWidget(m_detail);
  layout->addLayout(buttons);
  // The window takes the size its contents ask for, and keeps it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void ProgressWindow::reject() {
  // Cancel, Esc and closing all ask the command to stop; the window stays
  // until the engine has cleaned up and the command ends.
  if (m_cancelled) return;
  m_cancelled = true;
  m_cancel->setEnabled(false);
}

}  // namespace karve::qt
