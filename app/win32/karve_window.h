// The main dialog as a native window: the dialog manager builds it from the
// template IDD_KARVE_DIALOG in the program's resources; its messages and its
// controls' notifications go to the dialog logic, which reaches the controls
// by id through this window.
#ifndef KARVE_APP_WIN32_KARVE_WINDOW_H_
#define KARVE_APP_WIN32_KARVE_WINDOW_H_

#include <optional>

#include "app/dialog_window.h"
#include "app/karve_dlg.h"
#include "app/win32/progress_window.h"
#include "app/win32/windows_headers.h"

namespace karve::win32 {

class KarveWindow : public app::DialogWindow {
 public:
  // `resources` holds the template and the icon.
  KarveWindow(app::REdiriDaz& dlg, HINSTANCE resources);
  ~KarveWindow() override;
  KarveWindow(const KarveWindow&) = delete;
  KarveWindow& operator=(const KarveWindow&) = delete;

  // Creates the window, runs it modally and returns what EndDialog was
  // given (-1 when the window could not be made).
  INT_PTR DoModal();

  HWND hwnd() const { return m_hwnd; }

  // app::DialogWindow
  app::DlgString GetControlText(int id) const override;
  void SetControlText(int id, const app::DlgString& text) override;
  void FocusAndSelectAll(int id) override;
  void ShowMessageBox(const app::DlgString& text, app::MessageIcon icon) override;
  bool AskYesNo(const app::DlgString& text, const app::DlgString& detail) override;
  std::optional<app::DlgString> RunFileChooser(const app::DlgString& filter) override;
  void EndDialog(int result) override;
  void SetIcon(app::IconHandle icon, bool big) override;
  bool IsIconic() const override;
  void BeginProgress(const app::DlgString& title) override;
  void SetProgress(int percent) override;
  void SetProgressDetail(const app::DlgString& detail) override;
  bool ProgressCancelled() const override { return m_progress.Cancelled(); }
  void EndProgress() override;

  // The progress window while a split or revert runs, or nullptr.
  HWND progress_window() const { return m_progress.hwnd(); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  // Hands each message the dialog handles to its own step below.
  INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  // Fits the font, centres the window, takes drops, then the logic's own.
  INT_PTR OnInitDialog();
  // WM_COMMAND: a control's notification, or Enter, Esc, the close box or
  // the system menu; none while a command runs.
  INT_PTR OnCommand(int id, UINT code, bool from_control);
  INT_PTR OnControlNotification(int id, UINT code);
  INT_PTR OnDialogCommand(int id);
  // The field `id` lost the focus, now settled: its rule applies unless a
  // button is held with the mouse, which is then watched until let go.
  void OnEditingEnded(int id);
  INT_PTR OnTimer(UINT_PTR timer);
  INT_PTR OnPaint();
  HICON Icon(app::IconHandle icon);

  app::REdiriDaz& m_dlg;
  HINSTANCE m_resources;
  HWND m_hwnd = nullptr;
  HICON m_hIcon = nullptr;
  int m_iconId = 0;
  // The field whose editing ended while a button was held with the mouse.
  int m_heldEdit = 0;

  // A narrower face for the whole dialog when the labels do not fit the
  // template's (owned here), or nullptr.
  void FitDialogFont();
  // Gives `font` to the dialog and its controls but the group boxes.
  void SetDialogFont(HFONT font);
  HFONT m_labelFont = nullptr;
  // Scales a face of this window's own to a monitor of another DPI.
  void OnDpiChanged(UINT dpi);
  UINT m_dpi = 96;

  // A file dropped on the window; ignored while a command runs.
  void OnDropFiles(HDROP drop);

  // The progress window of a running split or revert.
  ProgressWindow m_progress;
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_KARVE_WINDOW_H_
