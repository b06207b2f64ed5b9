// The window that shows a split or revert running from the main dialog and
// lets it be cancelled.
#ifndef KARVE_APP_WIN32_PROGRESS_WINDOW_H_
#define KARVE_APP_WIN32_PROGRESS_WINDOW_H_

#include <string>

#include "app/dlg_string.h"
#include "app/win32/taskbar_progress.h"
#include "app/win32/windows_headers.h"

namespace karve::win32 {

// The progress window while a split or revert runs; shown only once the
// command has taken long enough to be worth it. Its Cancel button, Esc
// and its close box all ask the run to stop. It is owned by the main
// dialog, so the system takes it down with the dialog at the latest.
class ProgressWindow {
 public:
  ProgressWindow() = default;
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Creates the window, hidden, over `dialog`, sized in the dialog's units,
  // and disables the dialog as any modal window would. Does nothing while a
  // window is there.
  void Begin(HWND dialog, const app::DlgString& title);
  void SetProgress(int percent);
  void SetDetail(const app::DlgString& detail);
  bool Cancelled() const { return m_cancelled; }
  // Enables the dialog again and takes the window down. The taskbar button
  // keeps showing a run that stopped short until ClearTaskbar.
  void End();
  void ClearTaskbar() { m_taskbar.Clear(); }

  // The window while a split or revert runs, or nullptr.
  HWND hwnd() const { return m_progress; }

 private:
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void CreateProgressControls(const std::wstring& title);
  void CancelProgress();
  void PaintProgress(HWND hwnd);
  RECT ProgressBarRect() const;
  // Hands one queued message on during a run, or drops it: input meant for
  // any window but the progress window is dropped, as a modal window would.
  void PumpOne(MSG& msg);

  HWND m_owner = nullptr;  // the dialog
  HWND m_progress = nullptr;
  HWND m_progressPercent = nullptr;
  HWND m_progressDetail = nullptr;
  HWND m_progressCancel = nullptr;
  int m_percent = 0;
  bool m_cancelled = false;
  ULONGLONG m_progressStart = 0;
  TaskbarProgress m_taskbar;
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_PROGRESS_WINDOW_H_
