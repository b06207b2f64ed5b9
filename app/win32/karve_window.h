// The main dialog as a native window: the dialog manager builds it from the
// template IDD_KARVE_DIALOG in the program's resources; its messages and its
// controls' notifications go to the dialog logic, which reaches the controls
// by id through this window.
#ifndef KARVE_APP_WIN32_KARVE_WINDOW_H_
#define KARVE_APP_WIN32_KARVE_WINDOW_H_

#include <windows.h>
// Names the dialog logic uses for its own: REdiriDaz::MessageBox and the
// results app::IDOK and app::IDCANCEL (the same numbers as the system's).
#undef MessageBox
#undef IDOK
#undef IDCANCEL
#undef DeleteFile  // FileServices::DeleteFile, should an engine header follow

#include <optional>
#include <string>
#include <vector>

#include "app/dialog_window.h"
#include "app/karve_dlg.h"

namespace karve::win32 {

// The caption of every message box: the executable's file name less its
// extension ("C:\\bin\\Karve.exe" gives Karve).
std::wstring ApplicationTitleFor(const std::wstring& module_path);
std::wstring ApplicationTitle();

// The chooser's filter in the form the system's dialogs take: "Text|a;b||"
// gives text and pattern pairs.
struct FilterSpec {
  std::wstring text;
  std::wstring patterns;  // separated by ';'
};
std::vector<FilterSpec> SystemFilter(const app::DlgString& filter);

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
  std::optional<app::DlgString> RunFileChooser(const app::DlgString& filter) override;
  void EndDialog(int result) override;
  void SetIcon(app::IconHandle icon, bool big) override;
  bool IsIconic() const override;
  void BeginProgress(const app::DlgString& title) override;
  void SetProgress(int percent) override;
  void SetProgressDetail(const app::DlgString& detail) override;
  bool ProgressCancelled() const override { return m_cancelled; }
  void EndProgress() override;

  // The progress window while a split or revert runs, or nullptr.
  HWND progress_window() const { return m_progress; }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  HICON Icon(app::IconHandle icon);

  app::REdiriDaz& m_dlg;
  HINSTANCE m_resources;
  HWND m_hwnd = nullptr;
  HICON m_hIcon = nullptr;
  int m_iconId = 0;

  // A file dropped on the window; ignored while a command runs.
  void OnDropFiles(HDROP drop);

  // The progress window while a split or revert runs; shown only once the
  // command has taken long enough to be worth it. Its Cancel button, Esc
  // and its close box all ask the run to stop.
  HWND m_progress = nullptr;
  HWND m_progressPercent = nullptr;
  HWND m_progressDetail = nullptr;
  HWND m_progressCancel = nullptr;
  int m_percent = 0;
  bool m_cancelled = false;
  ULONGLONG m_progressStart = 0;
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void CreateProgressControls(const std::wstring& title);
  void CancelProgress();
  void PaintProgress(HWND hwnd);
  RECT ProgressBarRect() const;
  // Hands one queued message on during a run, or drops it: input meant for
  // any window but the progress window is dropped, as a modal window would.
  void PumpOne(MSG& msg);
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_KARVE_WINDOW_H_
