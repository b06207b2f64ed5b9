// The message box the main dialog shows its messages in.
#ifndef KARVE_APP_QT_MESSAGE_BOX_H_
#define KARVE_APP_QT_MESSAGE_BOX_H_

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QShowEvent>
#include <QString>
#include <QWidget>

namespace karve::qt {

// The dialog's message box: captioned with the application title and never
// narrower than CaptionWidth of it, which QMessageBox alone would be for a
// short message. The detail, when given, is a plain-text line beneath.
class CaptionedMessageBox : public QMessageBox {
  Q_OBJECT

 public:
  CaptionedMessageBox(QWidget* parent, const QString& text, const QString& detail, Icon icon);

  // The label that shows the detail; nullptr when there is none.
  QLabel* DetailLabel() const;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // QMessageBox fixes its size on showing and on every layout request;
  // widen it afterwards, keeping the height its layout needs at that width.
  void WidenForCaption();
};

}  // namespace karve::qt

#endif  // KARVE_APP_QT_MESSAGE_BOX_H_
