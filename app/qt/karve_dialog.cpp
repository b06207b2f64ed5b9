#include "app/qt/karve_dialog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

#include "app/file_filter.h"

namespace karve::qt {

namespace {

QString ToQString(const app::DlgString& text) { return QString::fromStdU16String(text); }
app::DlgString ToDlgString(const QString& text) { return text.toStdU16String(); }
QString ToQString(std::u16string_view text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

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

// Paints the minimised window through the dialog logic. The painter opens
// only when the logic draws, so a normal paint is left to the base class.
class QtPaintContext : public app::PaintContext {
 public:
  explicit QtPaintContext(QWidget& widget) : m_widget(widget) {}
  void EraseIconBackground() override {
    Painter().fillRect(m_widget.rect(), m_widget.palette().color(QPalette::Window));
  }
  app::Size SystemIconSize() const override {
    const int side = m_widget.style()->pixelMetric(QStyle::PM_LargeIconSize);
    return {side, side};
  }
  app::Size ClientSize() const override { return {m_widget.width(), m_widget.height()}; }
  void DrawIcon(int x, int y, app::IconHandle /*icon*/) override {
    const app::Size size = SystemIconSize();
    Painter().drawPixmap(x, y, MainFrameIcon().pixmap(size.cx, size.cy));
  }

 private:
  QPainter& Painter() {
    if (!m_painter) m_painter.emplace(&m_widget);
    return *m_painter;
  }

  QWidget& m_widget;
  std::optional<QPainter> m_painter;
};

}  // namespace

QString ApplicationTitle() { return QCoreApplication::applicationName(); }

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

QIcon MainFrameIcon() {
  QIcon icon;
  for (int side : {48, 32, 16}) {
    icon.addFile(QStringLiteral(":/icons/karve-%1.png").arg(side), QSize(side, side));
  }
  return icon;
}

QStringList QtNameFilters(const app::DlgString& filter) {
  QStringList result;
  for (const app::FileFilter& entry : app::ParseFileFilter(filter)) {
    QStringList patterns;
    for (const app::DlgString& pattern : entry.patterns) patterns << ToQString(pattern);
    result << QStringLiteral("%1 (%2)").arg(ToQString(entry.text), patterns.join(u' '));
  }
  return result;
}

KarveDialog::KarveDialog(app::REdiriDaz& dlg, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_dlg(dlg) {
  const app::DialogTemplate& tmpl = app::KarveDialogTemplate();
  setFont(DialogFont());
  m_base = DialogBaseUnits(font());
  setWindowTitle(ToQString(tmpl.caption));
  const QRect client = ToPixels(tmpl.rect, m_base);
  setFixedSize(client.size());
  setSizeGripEnabled(false);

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
  QMessageBox box(this);
  box.setWindowTitle(ApplicationTitle());
  box.setTextFormat(Qt::PlainText);  // paths and messages are never markup
  box.setText(ToQString(text));
  box.setIcon(icon == app::MessageIcon::kExclamation ? QMessageBox::Warning
                                                     : QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void KarveDialog::BeginProgress(const app::DlgString& title) {
  m_progress = std::make_unique<QProgressDialog>(this);
  m_progress->setWindowTitle(ApplicationTitle());
  m_progress->setLabelText(ToQString(title));
  m_progress->setCancelButton(nullptr);  // a copy on this thread cannot be stopped halfway
  m_progress->setRange(0, 100);
  // Modal in effect: SetProgress lets no input reach any window. Not modal
  // for Qt, since a modal QProgressDialog pumps every event, input included.
  m_progress->setWindowModality(Qt::NonModal);
  // Short commands finish before it would be worth showing.
  m_progress->setMinimumDuration(400);
  m_progress->setAutoClose(false);
  m_progress->setAutoReset(false);
  m_progress->setValue(0);
}

void KarveDialog::SetProgress(int percent) {
  if (!m_progress) return;
  m_progress->setValue(percent);
  // Repaint both windows, but let no input through: the command still runs
  // inside the handler that started it.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void KarveDialog::EndProgress() {
  if (!m_progress) return;
  m_progress->hide();
  m_progress.reset();
}

std::optional<app::DlgString> KarveDialog::RunFileChooser(const app::DlgString& filter) {
  const QStringList name_filters = QtNameFilters(filter);
  const std::optional<QString> chosen =
      m_chooser ? m_chooser(name_filters) : RunSystemFileChooser(name_filters);
  if (!chosen) return std::nullopt;
  return ToDlgString(*chosen);
}

std::optional<QString> KarveDialog::RunSystemFileChooser(const QStringList& name_filters) {
  QFileDialog chooser(this);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name of a file that does not exist is accepted as it is.
  chooser.setFileMode(QFileDialog::AnyFile);
  chooser.setOption(QFileDialog::HideNameFilterDetails);
  if (!name_filters.isEmpty()) chooser.setNameFilters(name_filters);
  if (chooser.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = chooser.selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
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
  }
  return QDialog::eventFilter(watched, event);
}

void KarveDialog::paintEvent(QPaintEvent* event) {
  QtPaintContext dc(*this);
  if (!m_dlg.OnPaint(dc)) QDialog::paintEvent(event);
}

}  // namespace karve::qt
