// The main dialog's logic: its members, their exchange with the controls,
// the message map and the command handlers. It holds no window of its own;
// whichever window shows it attaches itself and forwards its events here.
#ifndef KARVE_APP_KARVE_DLG_H_
#define KARVE_APP_KARVE_DLG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data_exchange.h"
#include "app/dialog_window.h"
#include "app/dlg_string.h"
#include "app/resource.h"
#include "app/owner.h"
#include "engine/index/split_plan.h"
#include "engine/progress_observer.h"
#include "platform/file_services.h"

namespace karve::app {

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where a minimised window draws its icon: centred, the odd pixel going right
// and down; signed, so a client smaller than the icon gives a negative origin.
Point MinimisedIconOrigin(Size client, Size icon);

class REdiriDaz : public karve::Owner {
 public:
  static constexpr int IDD = IDD_KARVE_DIALOG;

  // Every disk question the dialog asks goes to `fs`, which outlives it.
  explicit REdiriDaz(karve::platform::FileServices& fs);
  ~REdiriDaz() override;
  REdiriDaz(const REdiriDaz&) = delete;
  REdiriDaz& operator=(const REdiriDaz&) = delete;

  // The window now showing this dialog; nullptr once it is gone.
  void Attach(DialogWindow* window) { m_pWindow = window; }
  DialogWindow* Window() const { return m_pWindow; }

  // Once, when the window and its controls exist. True: the window gives the
  // focus to the first control in tab order.
  virtual bool OnInitDialog();

  // false: members to controls; true: controls to members. False when a step
  // failed (its prompt has been shown) or when no window is attached.
  bool UpdateData(bool bSaveAndValidate = true);

  // Enter with the focus off the push buttons.
  virtual void OnOK();
  // Esc, the close box, the system menu's Close.
  virtual void OnCancel();

  // A notification from control `id`. Dropped while an exchange runs, so
  // rewriting a field never calls its handler, and while a handler runs, so
  // a click that was queued before a split began cannot start a second
  // command inside it. True when a handler ran.
  bool OnCommand(int id, Notification code);

  // A file dropped on the window (the first, when several are), taken as if
  // chosen: a name ending in ".INDEX", in any case, or a file that reads as
  // a Karve index whatever its name, fills the revert group;
  // any other file the split group, measured as after the source chooser.
  // Ignored while a handler runs. True when it was taken.
  bool OnDropFile(const DlgString& path);

  // A file to take as if dropped once the window is up ("Karve FILE").
  void OpenAtStart(const DlgString& path) { m_strOpenAtStart = path; }

  // True while a command handler or a drop runs; a window may refuse drops.
  bool CommandRunning() const { return m_bCommandRunning; }

  // True when the window is minimised and the icon was drawn; otherwise the
  // window paints itself as usual.
  bool OnPaint(PaintContext& dc);
  IconHandle OnQueryDragIcon() const { return m_hIcon; }

  // The command handlers, bound by the message map below.
  virtual void OnBnClickedSelectSource();
  virtual void OnEnChangeBlockSize();
  virtual void OnEnKillFocusBlockSize();
  virtual void OnBnClickedKarve();
  virtual void OnBnClickedRevert();
  virtual void OnBnClickedSelectIndex();

  // Beneath the number prompt of the block-size field, in the language of
  // the other texts.
  static constexpr char16_t kBlockSizeHint[] = u"Enter a whole number of bytes, 1048576 or more.";

  // Revert, when a file already stands at the output name: the very file
  // the index describes, so nothing is written; or another, replaced only
  // when the user says Yes.
  static constexpr char16_t kAlreadyRevertedMessage[] = u"The file is already there.";
  static constexpr char16_t kReplaceQuestion[] = u"Replace the file already there?";

  // The file choosers' filters.
  static constexpr char16_t kIndexFilter[] = u"The index of the karved files.(*.index)|*.index||";

  // One of the program's own messages: OK only, no icon.
  void MessageBox(const DlgString& text);
  // The same with `detail` on a line beneath.
  void ShowMessageWithDetail(const DlgString& text, const DlgString& detail);
  // karve::Owner. A failure's box carries the detail noted just before it,
  // which is then forgotten, so a later box carries none.
  void ShowMessage(const std::string& text) override;
  void NoteFailure(const karve::Status& detail) override;
  void NoteRebuilt(const std::vector<std::int32_t>& parts) override;

  // What the progress window's rate and time left are measured with.
  using Clock = std::chrono::steady_clock;
  void SetClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }
  // What the commands reach the disk through (the system's unless set).
  void SetFileServices(karve::platform::FileServices& fs) { m_fs = &fs; }

  // True while an exchange runs.
  bool NotificationsLocked() const { return m_bLockNotify; }

  IconHandle m_hIcon;
  DlgString m_strSourcePath;
  std::uint64_t m_ullTotalSize = 0;
  std::uint64_t m_ullBlockSize = 0;
  std::uint64_t m_ullBlockCount = 0;
  DlgString m_strIndexPath;

 protected:
  virtual void DoDataExchange(DataExchange& dx);

 private:
  struct MessageMapEntry {
    Notification code;
    int id;
    void (REdiriDaz::*handler)();
  };
  static const MessageMapEntry kMessageMap[];

  class CommandProgress;
  class CommandScope;
  void EndProgress();
  void TakeSource(const DlgString& path);
  void TakeIndex(const DlgString& path);
  // Applies the block-size rule to a value the user has edited since the
  // last time: the number prompt and the previous value written back, or the
  // limit message and the reset to MIN_BLOCK_SIZE, and the recount. The
  // field then always shows a value the rule accepts. True when the typed
  // value stands (or nothing was edited).
  bool CommitBlockSize();
  // A command pressed before its file was chosen: "Error Code:2" and `detail`.
  void ShowNothingChosen(const DlgString& detail);
  // A failure found before the engine runs, shown the way the engine shows its own.
  void ShowFailure(int code, const DlgString& path);
  // The original's two operations: the engine's run, its result shown in the
  // window's boxes ("Karve OK.", "Revert OK.", the failure's code); 1 or 0.
  int SplitFile(const karve::SplitInfo& info, karve::ProgressObserver* progress);
  int RevertFile(const karve::SplitInfo& info, karve::ProgressObserver* progress);

  DialogWindow* m_pWindow = nullptr;
  bool m_bLockNotify = false;
  bool m_bInProgress = false;
  bool m_bCommandRunning = false;
  bool m_bBlockSizeEdited = false;
  DlgString m_strOpenAtStart;
  // While a split or revert runs: its success message and the detail line
  // that goes beneath it.
  std::optional<std::pair<std::string, DlgString>> m_success;
  std::optional<karve::Status> m_failure;
  std::function<Clock::time_point()> m_now = [] { return Clock::now(); };
  karve::platform::FileServices* m_fs;
};

}  // namespace karve::app

#endif  // KARVE_APP_KARVE_DLG_H_
