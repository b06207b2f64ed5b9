#include "app/karve_dlg.h"

#include <new>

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

}  // namespace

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

void REdiriDaz::OnBnClickedSelectSource() {}

void REdiriDaz::OnEnChangeBlockSize() {}

void REdiriDaz::OnBnClickedKarve() {}

void REdiriDaz::OnBnClickedRevert() {}

void REdiriDaz::OnBnClickedSelectIndex() {}

void REdiriDaz::MessageBox(const DlgString& text) {
  if (m_pWindow != nullptr) m_pWindow->ShowMessageBox(text, MessageIcon::kNone);
}

void REdiriDaz::ShowMessage(const std::string& text) { MessageBox(Utf8ToUtf16(text)); }

}  // namespace karve::app
