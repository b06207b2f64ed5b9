// A window without a display: controls are strings, boxes and choosers are
// answered from the test, and a text change notifies the dialog just as an
// edit control does, so the lock-out during an exchange can be seen.
#ifndef KARVE_TESTS_APP_FAKE_DIALOG_WINDOW_H_
#define KARVE_TESTS_APP_FAKE_DIALOG_WINDOW_H_

#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_window.h"
#include "app/karve_dlg.h"
#include "platform/file_services.h"

namespace karve::app::testing {

class FakeDialogWindow : public DialogWindow {
 public:
  explicit FakeDialogWindow(REdiriDaz& dlg) : m_dlg(dlg) { dlg.Attach(this); }
  ~FakeDialogWindow() override { m_dlg.Attach(nullptr); }

  struct Box {
    DlgString text;
    MessageIcon icon;
    std::optional<DlgString> detail;  // nothing: a box without a detail line
  };

  // What the user does to a field: the text changes and the dialog hears of it.
  void Type(int id, const DlgString& text) {
    texts[id] = text;
    m_dlg.OnCommand(id, Notification::kChange);
  }

  // The focus leaves a field for another control.
  void Leave(int id) { m_dlg.OnCommand(id, Notification::kKillFocus); }

  DlgString GetControlText(int id) const override {
    if (throw_on_read == id) throw std::bad_alloc();
    const auto found = texts.find(id);
    return found == texts.end() ? DlgString() : found->second;
  }
  void SetControlText(int id, const DlgString& text) override {
    texts[id] = text;
    written.push_back(id);
    m_dlg.OnCommand(id, Notification::kChange);
  }
  void FocusAndSelectAll(int id) override { focused_with_selection.push_back(id); }
  void ShowMessageBox(const DlgString& text, MessageIcon icon) override {
    boxes.push_back({text, icon, std::nullopt});
    if (while_box_open) while_box_open();
  }
  void ShowMessageBoxWithDetail(const DlgString& text, const DlgString& detail,
                                MessageIcon icon) override {
    boxes.push_back({text, icon, detail});
    if (while_box_open) while_box_open();
  }
  bool AskYesNo(const DlgString& text, const DlgString& detail) override {
    questions.push_back({text, MessageIcon::kNone, detail});
    return answer_yes;
  }
  std::optional<DlgString> RunFileChooser(const DlgString& filter) override {
    chooser_filters.push_back(filter);
    return chooser_answer;
  }
  void EndDialog(int result) override { ended_with.push_back(result); }
  void SetIcon(IconHandle icon, bool big) override { icons.emplace_back(icon, big); }
  bool IsIconic() const override { return iconic; }
  void BeginProgress(const DlgString& title) override { progress.push_back(u"begin " + title); }
  void SetProgress(int percent) override {
    percents.push_back(percent);
    if (on_progress) on_progress();
  }
  void SetProgressDetail(const DlgString& detail) override { details.push_back(detail); }
  bool ProgressCancelled() const override { return cancelled; }
  void EndProgress() override { progress.push_back(u"end"); }

  std::map<int, DlgString> texts;
  std::vector<int> written;
  std::vector<int> focused_with_selection;
  std::vector<Box> boxes;
  std::function<void()> while_box_open;
  std::vector<Box> questions;
  bool answer_yes = false;
  std::vector<DlgString> chooser_filters;
  std::optional<DlgString> chooser_answer;
  std::vector<int> ended_with;
  std::vector<std::pair<IconHandle, bool>> icons;
  bool iconic = false;
  std::vector<DlgString> progress;
  std::vector<int> percents;
  std::vector<DlgString> details;
  std::function<void()> on_progress;  // runs inside each SetProgress, as a repaint would
  bool cancelled = false;
  int throw_on_read = 0;

 private:
  REdiriDaz& m_dlg;
};

// Records which handler the message map ran.
class RecordingDlg : public REdiriDaz {
 public:
  RecordingDlg() : REdiriDaz(karve::platform::SystemFileServices()) {}
  void OnBnClickedSelectSource() override { calls.push_back("OnBnClickedSelectSource"); }
  void OnEnChangeBlockSize() override { calls.push_back("OnEnChangeBlockSize"); }
  void OnEnKillFocusBlockSize() override { calls.push_back("OnEnKillFocusBlockSize"); }
  void OnBnClickedKarve() override { calls.push_back("OnBnClickedKarve"); }
  void OnBnClickedRevert() override { calls.push_back("OnBnClickedRevert"); }
  void OnBnClickedSelectIndex() override { calls.push_back("OnBnClickedSelectIndex"); }
  std::vector<std::string> calls;
};

}  // namespace karve::app::testing

#endif  // KARVE_TESTS_APP_FAKE_DIALOG_WINDOW_H_
