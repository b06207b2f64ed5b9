#include "app/karve_dlg.h"

#include <filesystem>
#include <new>

#include "engine/failure.h"
#include "engine/index_file.h"
#include "engine/revert_file.h"
#include "engine/split_file.h"
#include "engine/split_plan.h"

namespace karve::app {

namespace {

// Holds the notification lock for one exchange and puts back what was
// there before, however the exchange ends.
class NotificationLock {
 public:
  explicit NotificationLock(bool& flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
  ~NotificationLock() { m_flag = m_previous; }
  NotificationLock(const NotificationLock&) = delete;
  NotificationLock& operator=(const NotificationLock&) = delete;

 private:
  bool& m_flag;
  bool m_previous;
};

std::filesystem::path ToPath(const DlgString& text) { return std::filesystem::path(text); }

}  // namespace

// Feeds the window's progress window from the engine, one step per percent,
// and takes it down when the command ends, however it ends.
class REdiriDaz::CommandProgress final : public karve::ProgressObserver {
 public:
  CommandProgress(REdiriDaz& dlg, const DlgString& title) : m_dlg(dlg) {
    if (m_dlg.m_pWindow == nullptr) return;
    m_dlg.m_bInProgress = true;
    m_dlg.m_pWindow->BeginProgress(title);
  }
  ~CommandProgress() override { m_dlg.EndProgress(); }
  CommandProgress(const CommandProgress&) = delete;
  CommandProgress& operator=(const CommandProgress&) = delete;

  bool OnProgress(std::uint64_t done, std::uint64_t total) override {
    if (!m_dlg.m_bInProgress || total == 0) return true;
    const int percent = static_cast<int>(static_cast<long double>(done) * 100 / total);
    if (percent == m_last) return true;
    m_last = percent;
    m_dlg.m_pWindow->SetProgress(percent);
    return true;
  }

 private:
  REdiriDaz& m_dlg;
  int m_last = -1;
};

void REdiriDaz::EndProgress() {
  if (m_bInProgress && m_pWindow != nullptr) m_pWindow->EndProgress();
  m_bInProgress = false;
}

Point MinimisedIconOrigin(Size client, Size icon) {
  // Integer division truncates toward zero: a 0 x 0 client and a 32 x 32
  // icon give -31 / 2 = -15, not -16.
  return {(client.cx - icon.cx + 1) / 2, (client.cy - icon.cy + 1) / 2};
}

const REdiriDaz::MessageMapEntry REdiriDaz::kMessageMap[] = {
    {Notification::kClicked, IDC_SELECT_SOURCE, &REdiriDaz::OnBnClickedSelectSource},
    {Notification::kChange, IDC_BLOCK_SIZE, &REdiriDaz::OnEnChangeBlockSize},
    {Notification::kClicked, IDC_KARVE, &REdiriDaz::OnBnClickedKarve},
    {Notification::kClicked, IDC_REVERT, &REdiriDaz::OnBnClickedRevert},
    {Notification::kClicked, IDC_SELECT_INDEX, &REdiriDaz::OnBnClickedSelectIndex},
};

REdiriDaz::REdiriDaz() : m_hIcon{IDR_MAINFRAME} {}

REdiriDaz::~REdiriDaz() = default;

void REdiriDaz::DoDataExchange(DataExchange& dx) {
  DDX_Text(dx, IDC_SOURCE_PATH, m_strSourcePath);
  DDX_Text(dx, IDC_TOTAL_SIZE, m_ullTotalSize);
  DDX_Text(dx, IDC_BLOCK_SIZE, m_ullBlockSize);
  DDX_Text(dx, IDC_BLOCK_COUNT, m_ullBlockCount);
  DDX_Text(dx, IDC_INDEX_PATH, m_strIndexPath);
}

bool REdiriDaz::OnInitDialog() {
  if (!UpdateData(false)) {
    if (m_pWindow != nullptr) m_pWindow->EndDialog(-1);
    return false;
  }
  m_pWindow->SetIcon(m_hIcon, true);
  m_pWindow->SetIcon(m_hIcon, false);
  return true;
}

bool REdiriDaz::UpdateData(bool bSaveAndValidate) {
  if (m_pWindow == nullptr) return false;
  NotificationLock lock(m_bLockNotify);
  DataExchange dx(*m_pWindow, bSaveAndValidate);
  // An exchange that runs out of memory is reported and failed like an
  // unreadable field; the dialog lives on.
  try {
    DoDataExchange(dx);
  } catch (const std::bad_alloc&) {
    m_pWindow->ShowMessageBox(kPromptOutOfMemory, MessageIcon::kExclamation);
    return false;
  }
  return !dx.Failed();
}

void REdiriDaz::OnOK() {
  if (UpdateData(true) && m_pWindow != nullptr) m_pWindow->EndDialog(IDOK);
}

void REdiriDaz::OnCancel() {
  if (m_pWindow != nullptr) m_pWindow->EndDialog(IDCANCEL);
}

bool REdiriDaz::OnCommand(int id, Notification code) {
  if (m_bLockNotify) return false;
  for (const MessageMapEntry& entry : kMessageMap) {
    if (entry.code == code && entry.id == id) {
      (this->*entry.handler)();
      return true;
    }
  }
  return false;
}

bool REdiriDaz::OnPaint(PaintContext& dc) {
  if (m_pWindow == nullptr || !m_pWindow->IsIconic()) return false;
  dc.EraseIconBackground();
  const Point at = MinimisedIconOrigin(dc.ClientSize(), dc.SystemIconSize());
  dc.DrawIcon(at.x, at.y, m_hIcon);
  return true;
}

void REdiriDaz::OnBnClickedSelectSource() {
  if (m_pWindow == nullptr) return;
  const std::optional<DlgString> chosen = m_pWindow->RunFileChooser(u"");
  if (!chosen) return;
  m_strSourcePath = *chosen;
  karve::SplitInfo info;
  const karve::QueryResult query = karve::QuerySplitInfo(info, *this, ToPath(m_strSourcePath));
  if (query) {
    m_ullTotalSize = info.ullTotalSize;
    m_ullBlockSize = info.ullBlockSize;
    m_ullBlockCount = info.ullBlockCount;
  } else {
    // Nothing was measured: say why and keep the numbers shown before.
    ShowMessage(karve::FormatCode(karve::kErrorCodeFormat, query.error_code));
  }
  UpdateData(false);
}

void REdiriDaz::OnEnChangeBlockSize() {
  UpdateData(true);
  karve::SplitInfo info;
  const karve::QueryResult query = karve::QuerySplitInfo(info, *this, ToPath(m_strSourcePath));
  std::uint64_t block = m_ullBlockSize;
  if (block < karve::MIN_BLOCK_SIZE) {
    ShowMessage(karve::kLimitBlockSizeMessage);
    block = karve::MIN_BLOCK_SIZE;
  }
  // Runs on every keystroke: a file that cannot be measured gives no count
  // and no error box.
  if (query) m_ullBlockCount = karve::BlockCountFor(info.ullTotalSize, block);
  m_ullBlockSize = block;
  UpdateData(false);
}

void REdiriDaz::OnBnClickedKarve() {
  karve::SplitInfo info;
  const karve::QueryResult query = karve::QuerySplitInfo(info, *this, ToPath(m_strSourcePath));
  if (!query) {
    ShowMessage(karve::FormatCode(karve::kErrorCodeFormat, query.error_code));
    return;
  }
  info.ullBlockSize = m_ullBlockSize;
  karve::ComputeBlockCount(info, *this);
  CommandProgress progress(*this, u"Karve");
  karve::SplitFile(*this, info, &progress);
}

void REdiriDaz::OnBnClickedRevert() {
  karve::SplitInfo info;
  int code = 0;
  if (karve::ReadIndexFile(ToPath(m_strIndexPath), info, &code) != 1) {
    ShowMessage(karve::FormatCode(karve::kErrorCodeFormat, code));
    return;
  }
  CommandProgress progress(*this, u"Revert");
  karve::RevertFile(*this, info, &progress);
}

void REdiriDaz::OnBnClickedSelectIndex() {
  if (m_pWindow == nullptr) return;
  const std::optional<DlgString> chosen = m_pWindow->RunFileChooser(kIndexFilter);
  if (!chosen) return;
  m_strIndexPath = *chosen;
  UpdateData(false);
}

void REdiriDaz::MessageBox(const DlgString& text) {
  if (m_pWindow != nullptr) m_pWindow->ShowMessageBox(text, MessageIcon::kNone);
}

void REdiriDaz::ShowMessage(const std::string& text) {
  // The engine's last word ends its progress window before the box appears.
  EndProgress();
  MessageBox(Utf8ToUtf16(text));
}

}  // namespace karve::app
