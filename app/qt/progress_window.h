// The window that shows a running split or revert and lets it be cancelled.
#ifndef KARVE_APP_QT_PROGRESS_WINDOW_H_
#define KARVE_APP_QT_PROGRESS_WINDOW_H_

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace karve::qt {

// The progress window of a running split or revert: what runs, a bar with
// the percent, a line of amounts, rate and time left, and a Cancel button.
// Its layout sizes it, so nothing in it is ever cut off. Esc presses Cancel.
class ProgressWindow : public QDialog {
  Q_OBJECT

 public:
  ProgressWindow(QWidget* parent, const QString& what);

  int value() const { return m_bar->value(); }
  void SetValue(int percent) { m_bar->setValue(percent); }
  void SetDetail(const QString& detail) { m_detail->setText(detail); }
  bool Cancelled() const { return m_cancelled; }

  QLabel* What() const { return m_what; }
  QProgressBar* Bar() const { return m_bar; }
  QLabel* Detail() const { return m_detail; }
  QPushButton* CancelButton() const { return m_cancel; }

 public slots:
  void reject() override;

 private:
  QLabel* m_what;
  QProgressBar* m_bar;
  QLabel* m_detail;
  QPushButton* m_cancel;
  bool m_cancelled = false;
};

}  // namespace karve::qt

#endif  // KARVE_APP_QT_PROGRESS_WINDOW_H_
