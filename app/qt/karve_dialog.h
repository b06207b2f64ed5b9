// The main dialog as a Qt window: built from the dialog template, it forwards
// its controls' notifications and its keys to the dialog logic and lets the
// logic reach the controls by id.
#ifndef KARVE_APP_QT_KARVE_DIALOG_H_
#define KARVE_APP_QT_KARVE_DIALOG_H_

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/dialog_template.h"
#include "app/dialog_window.h"
#include "app/karve_dlg.h"
#include "app/qt/progress_window.h"

namespace karve::qt {

class KarveDialog : public QDialog, public app::DialogWindow {
  Q_OBJECT

 public:
  // Runs the chooser: takes the name filters (empty: every file) and gives
  // the chosen path, or nothing when cancelled.
  using FileChooser = std::function<std::optional<QString>(const QStringList& name_filters)>;

  // Creates the window and its controls and runs the logic's OnInitDialog.
  explicit KarveDialog(app::REdiriDaz& dlg, QWidget* parent = nullptr);
  ~KarveDialog() override;

  // Runs the dialog modally; the result EndDialog was given.
  int DoModal();

  QWidget* Control(int id) const;
  app::BaseUnits BaseUnits() const { return m_base; }

  // Replaces the open-file chooser; an empty function restores the system's.
  void SetFileChooser(FileChooser chooser);

  // app::DialogWindow
  app::DlgString GetControlText(int id) const override;
  void SetControlText(int id, const app::DlgString& text) override;
  void FocusAndSelectAll(int id) override;
  void ShowMessageBox(const app::DlgString& text, app::MessageIcon icon) override;
  void ShowMessageBoxWithDetail(const app::DlgString& text, const app::DlgString& detail,
                                app::MessageIcon icon) override;
  bool AskYesNo(const app::DlgString& text, const app::DlgString& detail) override;
  std::optional<app::DlgString> RunFileChooser(const app::DlgString& filter) override;
  void EndDialog(int result) override;
  void SetIcon(app::IconHandle icon, bool big) override;
  bool IsIconic() const override;
  void BeginProgress(const app::DlgString& title) override;
  void SetProgress(int percent) override;
  void SetProgressDetail(const app::DlgString& detail) override;
  bool ProgressCancelled() const override;
  void EndProgress() override;

  // The progress window while a command runs; nullptr otherwise. It shows
  // once the command has run `delay_ms` (short commands end before that).
  ProgressWindow* Progress() const { return m_progress.get(); }
  void SetProgressShowDelay(int delay_ms) { m_progressDelayMs = delay_ms; }

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // A file dropped anywhere on the window goes to the logic as if chosen.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* CreateControl(const app::ControlTemplate& control);
  // The focus has left `field` for another control of the window.
  void EndEditing(QWidget* field);
  void ShowBox(const app::DlgString& text, const app::DlgString& detail, app::MessageIcon icon);
  std::optional<QString> DroppableFile(const QDropEvent& event) const;

  app::REdiriDaz& m_dlg;
  app::BaseUnits m_base;
  std::map<int, QWidget*> m_controls;
  QWidget* m_firstTabStop = nullptr;
  FileChooser m_chooser;
  bool m_initFailed = false;
  std::unique_ptr<ProgressWindow> m_progress;
  QElapsedTimer m_progressClock;
  int m_progressDelayMs = 400;
};

}  // namespace karve::qt

#endif  // KARVE_APP_QT_KARVE_DIALOG_H_
