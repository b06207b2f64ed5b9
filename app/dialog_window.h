// The only way the dialog logic reaches its window. Controls are named by
// their ids, as the logic would ask a native dialog for them, so a Qt window,
// a native window or a test's fake can stand behind it.
#ifndef KARVE_APP_DIALOG_WINDOW_H_
#define KARVE_APP_DIALOG_WINDOW_H_

#include <optional>

#include "app/dlg_string.h"

namespace karve::app {

enum class MessageIcon { kNone, kExclamation };

// What a control tells its dialog. Only these reach the handlers. An edit
// control reports kKillFocus when the keyboard focus moves from it to another
// control of the same window (not when the window itself loses the focus).
enum class Notification { kClicked, kChange, kKillFocus };

// An icon as the logic knows it: the id of the icon resource. The window
// turns it into whatever it draws with.
struct IconHandle {
  int resource_id = 0;
  friend bool operator==(IconHandle, IconHandle) = default;
};

struct Size {
  int cx = 0;
  int cy = 0;
};

class DialogWindow {
 public:
  virtual ~DialogWindow() = default;

  virtual DlgString GetControlText(int id) const = 0;
  // Replaces the text; the control reports the change (Notification::kChange)
  // just as it does for a change the user makes.
  virtual void SetControlText(int id, const DlgString& text) = 0;
  // Gives the control the keyboard focus with its whole text selected.
  virtual void FocusAndSelectAll(int id) = 0;

  // A modal box owned by the window, captioned with the application title,
  // with an OK button only; returns when the user has closed it. The box is
  // at least as wide as its caption needs, so the title is never cut short.
  virtual void ShowMessageBox(const DlgString& text, MessageIcon icon) = 0;
  // The same box with `detail` (the file and the cause of a failure) on a
  // line of its own beneath `text`, which stays as it is. A window that
  // cannot set the line apart shows both lines as one text.
  virtual void ShowMessageBoxWithDetail(const DlgString& text, const DlgString& detail,
                                        MessageIcon icon) {
    ShowMessageBox(text + u'\n' + detail, icon);
  }

  // The same box asking a question, with Yes and No buttons and No the
  // default; true when Yes was chosen. Esc and the close box answer No, as
  // does a window that cannot ask.
  virtual bool AskYesNo(const DlgString& /*text*/, const DlgString& /*detail*/) { return false; }

  // The open-file chooser, modal over the window. `filter` has the form
  // "Text|pattern|Text|pattern||"; empty offers every file. A typed name
  // of a file that does not exist is accepted. Nothing when cancelled.
  virtual std::optional<DlgString> RunFileChooser(const DlgString& filter) = 0;

  // Closes the window; a modal run returns `result`.
  virtual void EndDialog(int result) = 0;

  virtual void SetIcon(IconHandle icon, bool big) = 0;
  virtual bool IsIconic() const = 0;

  // A modal progress window of the dialog's own while a split or revert runs
  // on this thread: the windows keep repainting, but no input reaches them
  // except the progress window's Cancel button. A window without one
  // ignores these.
  //
  // For each update the logic calls SetProgressDetail, then SetProgress,
  // then ProgressCancelled. SetProgress is where the window lets its windows
  // repaint and lets the Cancel button take a click; it comes at least at
  // every whole percent and every quarter of a second.
  virtual void BeginProgress(const DlgString& /*title*/) {}
  virtual void SetProgress(int /*percent*/) {}
  // A line under the bar, worded by the logic: bytes done of all, rate and
  // time left ("120.0 MiB of 1.0 GiB, 85.3 MiB/s, 12 s left").
  virtual void SetProgressDetail(const DlgString& /*detail*/) {}
  // True once Cancel was pressed since BeginProgress; the logic then asks
  // the engine to stop. A window without a Cancel button never says so.
  virtual bool ProgressCancelled() const { return false; }
  virtual void EndProgress() {}
};

// Drawing while the window is minimised, for the duration of one paint.
class PaintContext {
 public:
  virtual ~PaintContext() = default;
  virtual void EraseIconBackground() = 0;
  virtual Size SystemIconSize() const = 0;
  virtual Size ClientSize() const = 0;
  virtual void DrawIcon(int x, int y, IconHandle icon) = 0;
};

}  // namespace karve::app

#endif  // KARVE_APP_DIALOG_WINDOW_H_
