#include "app/qt/karve_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPalette>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/qt/dialog_font.h"
#include "app/qt/file_chooser.h"
#include "app/qt/main_frame_icon.h"
#include "app/qt/message_box.h"
#include "app/qt/paint_context.h"
#include "app/qt/qt_string.h"

namespace karve::qt {

namespace {

QRect ToPixels(const app::Rect& du, const app::BaseUnits& base) {
  const app::Rect px = app::DialogUnitsToPixels(du, base);
  return {px.x, px.y, px.cx, px.cy};
}

bool IsTypedNonDigit(QChar c) { return c.isPrint() && !(c >= u'0' && c <= u'9'); }

QString DigitsOnly(const QString& text) {
  QString digits;
  for (QChar c : text) {
    if (!IsTypedNonDigit(c)) digits.append(c);
  }
  return digits;
}

}  // namespace

KarveDialog::KarveDialog(app::REdiriDaz& dlg, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_dlg(dlg) {
  const app::DialogTemplate& tmpl = app::KarveDialogTemplate();
  setFont(DialogFont());
  m_base = DialogBaseUnits(font());
  setWindowTitle(ToQString(tmpl.caption));
  const QRect client = ToPixels(tmpl.rect, m_base);
  setFixedSize(client.size());
  setSizeGripEnabled(false);
  setAcceptDrops(true);

  // Creation order is the tab order, as the template lists it.
  for (const app::ControlTemplate& control : tmpl.controls) {
    QWidget* widget = CreateControl(control);
    if (control.id != app::IDC_STATIC) m_controls.emplace(control.id, widget);
    if (m_firstTabStop == nullptr && (control.styles & app::style::kTabStop)) {
      m_firstTabStop = widget;
    }
  }

  m_dlg.Attach(this);
  if (m_dlg.OnInitDialog()) {
    if (m_firstTabStop != nullptr) m_firstTabStop->setFocus(Qt::TabFocusReason);
  } else {
    m_initFailed = true;
  }
}

KarveDialog::~KarveDialog() {
  if (m_dlg.Window() == this) m_dlg.Attach(nullptr);
}

QWidget* KarveDialog::CreateControl(const app::ControlTemplate& control) {
  const QString text = ToQString(control.text);
  const int id = control.id;
  QWidget* widget = nullptr;
  switch (control.kind) {
    case app::ControlKind::kGroupBox:
      widget = new QGroupBox(text, this);
      break;
    case app::ControlKind::kLabel: {
      auto* label = new QLabel(text, this);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = label;
      break;
    }
    case app::ControlKind::kEdit: {
      auto* edit = new QLineEdit(text, this);
      edit->setFrame(control.styles & app::style::kBorder);
      edit->setReadOnly(control.styles & app::style::kReadOnly);
      if (control.styles & app::style::kReadOnly) {
        // Read-only fields look like the window behind them, not like input.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
      }
      if (control.styles & app::style::kCenter) edit->setAlignment(Qt::AlignCenter);
      if (control.styles & app::style::kNumber) {
        // Only typing is filtered; a paste goes in as it is.
        edit->installEventFilter(this);
        edit->setAcceptDrops(false);
      }
      connect(edit, &QLineEdit::textChanged, this,
              [this, id] { m_dlg.OnCommand(id, app::Notification::kChange); });
      widget = edit;
      break;
    }
    case app::ControlKind::kPushButton: {
      auto* button = new QPushButton(text, this);
      // No default button: Enter off the buttons is the dialog's OK.
      button->setAutoDefault(false);
      button->setDefault(false);
      connect(button, &QPushButton::clicked, this,
              [this, id] { m_dlg.OnCommand(id, app::Notification::kClicked); });
      widget = button;
      break;
    }
  }
  widget->setGeometry(ToPixels(control.rect, m_base));
  if (!(control.styles & app::style::kTabStop)) widget->setFocusPolicy(Qt::NoFocus);
  return widget;
}

int KarveDialog::DoModal() {
  if (m_initFailed) return -1;
  return exec();
}

QWidget* KarveDialog::Control(int id) const {
  const auto found = m_controls.find(id);
  return found == m_controls.end() ? nullptr : found->second;
}

void KarveDialog::SetFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

app::DlgString KarveDialog::GetControlText(int id) const {
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return ToDlgString(edit->text());
  if (auto* button = qobject_cast<QPushButton*>(widget)) return ToDlgString(button->text());
  return {};
}

void KarveDialog::SetControlText(int id, const app::DlgString& text) {
  QWidget* widget = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    edit->setText(ToQString(text));
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(ToQString(text));
  }
}

void KarveDialog::FocusAndSelectAll(int id) {
  QWidget* widget = Control(id);
  if (widget == nullptr) return;
  widget->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) edit->selectAll();
}

void KarveDialog::ShowMessageBox(const app::DlgString& text, app::MessageIcon icon) {
  ShowBox(text, {}, icon);
}

void KarveDialog::ShowMessageBoxWithDetail(const app::DlgString& text, const app::DlgString& detail,
                                           app::MessageIcon icon) {
  ShowBox(text, detail, icon);
}

void KarveDialog::ShowBox(const app::DlgString& text, const app::DlgString& detail,
                          app::MessageIcon icon) {
  CaptionedMessageBox box(
      this, ToQString(text), ToQString(detail),
      icon == app::MessageIcon::kExclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
  box.exec();
}

bool KarveDialog::AskYesNo(const app::DlgString& text, const app::DlgString& detail) {
  CaptionedMessageBox box(this, ToQString(text), ToQString(detail), QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  box.exec();
  return box.clickedButton() == box.button(QMessageBox::Yes);
}

void KarveDialog::BeginProgress(const app::DlgString& title) {
  m_progress = std::make_unique<ProgressWindow>(this, ToQString(title));
  m_progressClock.start();
}

void KarveDialog::SetProgress(int percent) {
  if (!m_progress) return;
  m_progress->SetValue(percent);
  // Short commands end before a window would be worth showing.
  if (!m_progress->isVisible() && m_progressClock.elapsed() >= m_progressDelayMs) {
    m_progress->show();
  }
  // Repaint, and once the modal progress window shows let input through:
  // Qt then delivers it to that window alone, so only Cancel can be
  // pressed. Before, no input at all, as the command still runs inside the
  // handler that started it.
  QCoreApplication::processEvents(m_progress->isVisible() ? QEventLoop::AllEvents
                                                          : QEventLoop::ExcludeUserInputEvents);
}

void KarveDialog::SetProgressDetail(const app::DlgString& detail) {
  if (m_progress) m_progress->SetDetail(ToQString(detail));
}

bool KarveDialog::ProgressCancelled() const { return m_progress && m_progress->Cancelled(); }

void KarveDialog::EndProgress() {
  if (!m_progress) return;
  m_progress->hide();
  m_progress.reset();
}

std::optional<app::DlgString> KarveDialog::RunFileChooser(const app::DlgString& filter) {
  const QStringList name_filters = QtNameFilters(filter);
  const std::optional<QString> chosen =
      m_chooser ? m_chooser(name_filters) : RunSystemFileChooser(this, name_filters);
  if (!chosen) return std::nullopt;
  return ToDlgString(*chosen);
}

void KarveDialog::EndDialog(int result) { done(result); }

void KarveDialog::SetIcon(app::IconHandle /*icon*/, bool /*big*/) {
  // One icon serves as big and small; the window picks the size it shows.
  setWindowIcon(MainFrameIcon());
}

bool KarveDialog::IsIconic() const { return isMinimized(); }

void KarveDialog::accept() { m_dlg.OnOK(); }

void KarveDialog::reject() { m_dlg.OnCancel(); }

void KarveDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // On a push button Enter presses it; anywhere else it is OK.
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
      } else {
        m_dlg.OnOK();
      }
      event->accept();
      return;
    case Qt::Key_Escape:
      m_dlg.OnCancel();
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

bool KarveDialog::eventFilter(QObject* watched, QEvent* event) {
  // Installed on number fields only: typed characters other than digits
  // are refused; control keys and shortcuts (paste among them) pass.
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    const bool shortcut =
        key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!shortcut && !text.isEmpty() && DigitsOnly(text) != text) {
      QApplication::beep();
      return true;
    }
  } else if (event->type() == QEvent::InputMethod) {
    auto* input = static_cast<QInputMethodEvent*>(event);
    const QString digits = DigitsOnly(input->commitString());
    if (digits != input->commitString()) {
      input->setCommitString(digits, input->replacementStart(), input->replacementLength());
    }
  } else if (event->type() == QEvent::FocusOut) {
    // Editing ends when the focus moves to another control; not when the
    // window loses it (another program, a menu). Told once the focus has
    // settled: a box shown inside the move would leave a clicked button
    // pressed, and a field the focus came back to is still being edited.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && reason != Qt::ActiveWindowFocusReason &&
        reason != Qt::PopupFocusReason) {
      QTimer::singleShot(0, this, [this, widget] { EndEditing(widget); });
    }
  }
  return QDialog::eventFilter(watched, event);
}

void KarveDialog::EndEditing(QWidget* field) {
  if (field->hasFocus()) return;
  // A button pressed with the mouse took the focus: a box now would come up
  // while it is held and swallow its click. The click itself ends the
  // editing (the logic applies the rule before its command); a press let
  // go off the button ends it once let go.
  if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
      button != nullptr && button->isDown()) {
    connect(
        button, &QAbstractButton::released, this,
        [this, field] { QTimer::singleShot(0, this, [this, field] { EndEditing(field); }); },
        Qt::SingleShotConnection);
    return;
  }
  for (const auto& [id, control] : m_controls) {
    if (control == field) m_dlg.OnCommand(id, app::Notification::kKillFocus);
  }
}

std::optional<QString> KarveDialog::DroppableFile(const QDropEvent& event) const {
  if (m_progress || m_dlg.CommandRunning()) return std::nullopt;
  const QMimeData* mime = event.mimeData();
  if (mime == nullptr || !mime->hasUrls()) return std::nullopt;
  const QList<QUrl> urls = mime->urls();
  // The first file of several, as a native window is handed it.
  if (urls.isEmpty() || !urls.first().isLocalFile()) return std::nullopt;
  return QDir::toNativeSeparators(urls.first().toLocalFile());
}

void KarveDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (DroppableFile(*event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void KarveDialog::dragMoveEvent(QDragMoveEvent* event) {
  if (DroppableFile(*event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void KarveDialog::dropEvent(QDropEvent* event) {
  const std::optional<QString> file = DroppableFile(*event);
  if (!file) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // The program the file came from waits until the drop returns; a box the
  // logic may show must not hold it up.
  QTimer::singleShot(0, this, [this, path = *file] { m_dlg.OnDropFile(ToDlgString(path)); });
}

void KarveDialog::paintEvent(QPaintEvent* event) {
  QtPaintContext dc(*this);
  if (!m_dlg.OnPaint(dc)) QDialog::paintEvent(event);
}

}  // namespace karve::qt
