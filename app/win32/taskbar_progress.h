// The progress of a split or revert on the program's taskbar button.
#ifndef KARVE_APP_WIN32_TASKBAR_PROGRESS_H_
#define KARVE_APP_WIN32_TASKBAR_PROGRESS_H_

#include <memory>

#include "app/win32/windows_headers.h"

struct ITaskbarList3;

namespace karve::win32 {

class ComApartment;

// Shows a run's percent on the button of `window` (green), yellow once
// Cancel was pressed, and red when the run ended short of its end, until
// Clear. Where the shell has no taskbar to ask, it does nothing.
class TaskbarProgress {
 public:
  TaskbarProgress();
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  void Begin(HWND window);
  void Set(int percent);
  void Cancelled();
  // The run is over: the button goes back to plain when it got to 100%,
  // and otherwise stays paused (cancelled) or red (failed) until Clear.
  void End(int percent, bool cancelled);
  void Clear();

 private:
  void Release();

  HWND m_window = nullptr;
  std::unique_ptr<ComApartment> m_com;
  ITaskbarList3* m_taskbar = nullptr;
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_TASKBAR_PROGRESS_H_
