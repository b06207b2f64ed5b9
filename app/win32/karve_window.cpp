#include "app/win32/karve_window.h"

#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/file_filter.h"
#include "text/progress_text.h"

namespace karve::win32 {

namespace {

// wchar_t is UTF-16 on Windows, so the dialog's texts pass as they are.
std::wstring Wide(const app::DlgString& s) { return std::wstring(s.begin(), s.end()); }
app::DlgString Dlg(const std::wstring& s) { return app::DlgString(s.begin(), s.end()); }

// Drawing of one WM_PAINT while minimised. The paint begins only when the
// logic draws; otherwise the dialog manager paints as usual.
class PaintContext : public app::PaintContext {
 public:
  PaintContext(HWND hwnd, HICON (*icon)(void*, app::IconHandle), void* owner)
      : m_hwnd(hwnd), m_icon(icon), m_owner(owner) {}
  ~PaintContext() override {
    if (m_dc != nullptr) ::EndPaint(m_hwnd, &m_ps);
  }
  PaintContext(const PaintContext&) = delete;
  PaintContext& operator=(const PaintContext&) = delete;

  void EraseIconBackground() override {
    ::SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(Dc()), 0);
  }
  app::Size SystemIconSize() const override {
    return {::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON)};
  }
  app::Size ClientSize() const override {
    RECT r{};
    ::GetClientRect(m_hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
  }
  void DrawIcon(int x, int y, app::IconHandle icon) override {
    ::DrawIcon(Dc(), x, y, m_icon(m_owner, icon));
  }

 private:
  HDC Dc() {
    if (m_dc == nullptr) m_dc = ::BeginPaint(m_hwnd, &m_ps);
    return m_dc;
  }

  HWND m_hwnd;
  HICON (*m_icon)(void*, app::IconHandle);
  void* m_owner;
  PAINTSTRUCT m_ps{};
  HDC m_dc = nullptr;
};

// Holds the component services in single-threaded mode for one chooser.
class ComScope {
 public:
  ComScope() : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComScope() {
    if (m_ok) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool m_ok;
};

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (m_p != nullptr) m_p->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** operator&() { return &m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// The newer chooser; nothing when it cannot be made at all, so the older one
// can stand in. `cancelled` tells a cancel from a failure.
std::optional<std::wstring> RunItemChooser(HWND owner, const std::vector<FilterSpec>& filter,
                                           bool* cancelled) {
  *cancelled = false;
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog))))
    return std::nullopt;
  std::vector<COMDLG_FILTERSPEC> specs;
  for (const FilterSpec& f : filter) specs.push_back({f.text.c_str(), f.patterns.c_str()});
  if (!specs.empty()) dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  // A typed name is taken as it is, even in a folder that is not there yet.
  dialog->SetOptions((options | FOS_FORCEFILESYSTEM) & ~(FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST));
  const HRESULT shown = dialog->Show(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    *cancelled = true;
    return std::nullopt;
  }
  if (FAILED(shown)) return std::nullopt;
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(&item))) return std::nullopt;
  PWSTR path = nullptr;
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) return std::nullopt;
  std::wstring result(path);
  ::CoTaskMemFree(path);
  return result;
}

std::optional<std::wstring> RunClassicChooser(HWND owner, const std::vector<FilterSpec>& filter) {
  std::wstring pairs;  // "text\0patterns\0...\0\0"
  for (const FilterSpec& f : filter) {
    pairs += f.text;
    pairs.push_back(L'\0');
    pairs += f.patterns;
    pairs.push_back(L'\0');
  }
  pairs.push_back(L'\0');
  std::wstring file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.empty() ? nullptr : pairs.c_str();
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!::GetOpenFileNameW(&ofn)) return std::nullopt;
  file.resize(wcslen(file.c_str()));
  return file;
}

// A dialog without an owner opens in the middle of the work area of the
// screen it is on, as the template asks for no position of its own.
void CentreInWorkArea(HWND hwnd) {
  RECT window{};
  ::GetWindowRect(hwnd, &window);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& work = monitor.rcWork;
  const int cx = window.right - window.left;
  const int cy = window.bottom - window.top;
  int x = work.left + (work.right - work.left - cx) / 2;
  int y = work.top + (work.bottom - work.top - cy) / 2;
  // A window larger than the work area keeps its caption on the screen.
  if (x < work.left) x = work.left;
  if (y < work.top) y = work.top;
  ::SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::wstring ApplicationTitleFor(const std::wstring& module_path) {
  return std::filesystem::path(module_path).stem().wstring();
}

std::wstring ApplicationTitle() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return ApplicationTitleFor(path);
}

std::vector<FilterSpec> SystemFilter(const app::DlgString& filter) {
  std::vector<FilterSpec> out;
  for (const app::FileFilter& f : app::ParseFileFilter(filter)) {
    FilterSpec entry{Wide(f.text), {}};
    for (const app::DlgString& pattern : f.patterns) {
      if (!entry.patterns.empty()) entry.patterns += L';';
      entry.patterns += Wide(pattern);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

KarveWindow::KarveWindow(app::REdiriDaz& dlg, HINSTANCE resources)
    : m_dlg(dlg), m_resources(resources) {}

KarveWindow::~KarveWindow() {
  if (m_dlg.Window() == this) m_dlg.Attach(nullptr);
}

INT_PTR KarveWindow::DoModal() {
  const INT_PTR result =
      ::DialogBoxParamW(m_resources, MAKEINTRESOURCEW(app::IDD_KARVE_DIALOG), nullptr,
                        &KarveWindow::DialogProc, reinterpret_cast<LPARAM>(this));
  m_hwnd = nullptr;
  m_dlg.Attach(nullptr);
  return result;
}

INT_PTR CALLBACK KarveWindow::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  KarveWindow* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<KarveWindow*>(lparam);
    ::SetWindowLongPtrW(hwnd, DWLP_USER, lparam);
    self->m_hwnd = hwnd;
    self->m_dlg.Attach(self);
  } else {
    self = reinterpret_cast<KarveWindow*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  return self != nullptr ? self->OnMessage(message, wparam, lparam) : FALSE;
}

INT_PTR KarveWindow::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      CentreInWorkArea(m_hwnd);
      ::DragAcceptFiles(m_hwnd, TRUE);
      // TRUE: the dialog manager focuses the first control in tab order.
      return m_dlg.OnInitDialog() ? TRUE : FALSE;

    case WM_COMMAND: {
      // During a run the progress loop still dispatches what was queued
      // before it began, a second click on Karve or Esc among it: no
      // command may start, and the dialog may not end, inside another.
      if (m_dlg.CommandRunning()) return TRUE;
      const int id = LOWORD(wparam);
      const UINT code = HIWORD(wparam);
      if (lparam != 0) {  // from a control
        if (code == BN_CLICKED) return m_dlg.OnCommand(id, app::Notification::kClicked);
        if (code == EN_CHANGE) return m_dlg.OnCommand(id, app::Notification::kChange);
        return FALSE;
      }
      // Enter off the push buttons, Esc, the close box and the system menu:
      // the dialog has no buttons with these ids, so no control sends them.
      if (id == app::IDOK) {
        m_dlg.OnOK();
        return TRUE;
      }
      if (id == app::IDCANCEL) {
        m_dlg.OnCancel();
        return TRUE;
      }
      return FALSE;
    }

    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wparam));
      return TRUE;

    case WM_PAINT: {
      PaintContext dc(
          m_hwnd, [](void* owner, app::IconHandle icon) {
            return static_cast<KarveWindow*>(owner)->Icon(icon);
          },
          this);
      return m_dlg.OnPaint(dc) ? TRUE : FALSE;
    }

    case WM_QUERYDRAGICON:
      // Returned as it is: a dialog procedure's result for this message.
      return reinterpret_cast<INT_PTR>(Icon(m_dlg.OnQueryDragIcon()));

    default:
      return FALSE;
  }
}

void KarveWindow::OnDropFiles(HDROP drop) {
  // The first name only, as the logic takes one file.
  std::wstring path;
  const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
  if (length > 0 && length != ~0u) {
    path.resize(length + 1);
    path.resize(::DragQueryFileW(drop, 0, path.data(), length + 1));
  }
  ::DragFinish(drop);
  if (!path.empty() && !m_dlg.CommandRunning()) m_dlg.OnDropFile(Dlg(path));
}

HICON KarveWindow::Icon(app::IconHandle icon) {
  // Loaded once, at the system's large icon size, and never destroyed: the
  // system owns icons loaded from resources.
  if (m_hIcon == nullptr || m_iconId != icon.resource_id) {
    m_hIcon = ::LoadIconW(m_resources, MAKEINTRESOURCEW(icon.resource_id));
    m_iconId = icon.resource_id;
  }
  return m_hIcon;
}

app::DlgString KarveWindow::GetControlText(int id) const {
  HWND control = ::GetDlgItem(m_hwnd, id);
  if (control == nullptr) return {};
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  const int n = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return Dlg(text);
}

void KarveWindow::SetControlText(int id, const app::DlgString& text) {
  // An edit control sends EN_CHANGE for this as for typing.
  ::SetDlgItemTextW(m_hwnd, id, Wide(text).c_str());
}

void KarveWindow::FocusAndSelectAll(int id) {
  HWND control = ::GetDlgItem(m_hwnd, id);
  if (control == nullptr) return;
  ::SetFocus(control);
  ::SendMessageW(control, EM_SETSEL, 0, -1);
}

void KarveWindow::ShowMessageBox(const app::DlgString& text, app::MessageIcon icon) {
  const UINT type = MB_OK | (icon == app::MessageIcon::kExclamation ? MB_ICONEXCLAMATION : 0);
  ::MessageBoxW(m_hwnd, Wide(text).c_str(), ApplicationTitle().c_str(), type);
}

std::optional<app::DlgString> KarveWindow::RunFileChooser(const app::DlgString& filter) {
  const std::vector<FilterSpec> specs = SystemFilter(filter);
  std::optional<std::wstring> path;
  {
    ComScope com;
    bool cancelled = false;
    path = RunItemChooser(m_hwnd, specs, &cancelled);
    if (cancelled) return std::nullopt;
  }
  if (!path) path = RunClassicChooser(m_hwnd, specs);
  if (!path) return std::nullopt;
  return Dlg(*path);
}

void KarveWindow::EndDialog(int result) {
  if (m_hwnd != nullptr) ::EndDialog(m_hwnd, result);
}

void KarveWindow::SetIcon(app::IconHandle icon, bool big) {
  ::SendMessageW(m_hwnd, WM_SETICON, big ? ICON_BIG : ICON_SMALL,
                 reinterpret_cast<LPARAM>(Icon(icon)));
}

bool KarveWindow::IsIconic() const { return m_hwnd != nullptr && ::IsIconic(m_hwnd); }

namespace {

constexpr wchar_t kProgressClass[] = L"KarveProgress";
// Short commands end before a window would be worth showing.
constexpr ULONGLONG kProgressDelayMs = 400;

// The progress window's client area and rows, in the dialog's own units so
// that it scales with the dialog's font: the title with the percent at its
// right, the bar, the detail line (bytes, rate, time left), then Cancel.
constexpr RECT kProgressClient{0, 0, 200, 66};
constexpr RECT kProgressTitle{7, 7, 150, 16};
constexpr RECT kProgressPercent{152, 7, 193, 16};
constexpr RECT kProgressBar{7, 19, 193, 29};
constexpr RECT kProgressDetailRow{7, 33, 193, 42};
constexpr RECT kProgressCancel{143, 46, 193, 60};

bool IsInput(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

}  // namespace

void KarveWindow::BeginProgress(const app::DlgString& title) {
  if (m_hwnd == nullptr || m_progress != nullptr) return;
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &KarveWindow::ProgressProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kProgressClass;
    return ::RegisterClassExW(&wc);
  }();
  if (registered == 0) return;
  m_percent = 0;
  m_cancelled = false;
  m_progressStart = ::GetTickCount64();
  RECT size = kProgressClient;
  ::MapDialogRect(m_hwnd, &size);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_BORDER;
  ::AdjustWindowRectEx(&size, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT owner{};
  ::GetWindowRect(m_hwnd, &owner);
  const int cx = size.right - size.left, cy = size.bottom - size.top;
  m_progress = ::CreateWindowExW(
      WS_EX_DLGMODALFRAME, kProgressClass, ApplicationTitle().c_str(), style,
      owner.left + (owner.right - owner.left - cx) / 2, owner.top + (owner.bottom - owner.top - cy) / 2,
      cx, cy, m_hwnd, nullptr, ::GetModuleHandleW(nullptr), this);
  if (m_progress == nullptr) return;
  CreateProgressControls(Wide(title));
  // As for any modal window: no input reaches the dialog while it runs.
  ::EnableWindow(m_hwnd, FALSE);
}

void KarveWindow::CreateProgressControls(const std::wstring& title) {
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
  const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, RECT units, int id) {
    ::MapDialogRect(m_hwnd, &units);
    HWND control = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, units.left,
                                     units.top, units.right - units.left,
                                     units.bottom - units.top, m_progress,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  };
  make(L"STATIC", title.c_str(), SS_LEFTNOWORDWRAP | SS_NOPREFIX, kProgressTitle, -1);
  m_progressPercent = make(L"STATIC", L"0%", SS_RIGHT | SS_NOPREFIX, kProgressPercent, -1);
  m_progressDetail =
      make(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, kProgressDetailRow, -1);
  m_progressCancel = make(L"BUTTON", L"Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, kProgressCancel,
                          app::IDCANCEL);
}

void KarveWindow::SetProgressDetail(const app::DlgString& detail) {
  if (m_progressDetail != nullptr) ::SetWindowTextW(m_progressDetail, Wide(detail).c_str());
}

void KarveWindow::SetProgress(int percent) {
  if (m_progress == nullptr) return;
  m_percent = std::clamp(percent, 0, 100);
  ::SetWindowTextW(m_progressPercent, Wide(Utf8ToUtf16(text::PercentText(m_percent))).c_str());
  if (!::IsWindowVisible(m_progress) &&
      ::GetTickCount64() - m_progressStart >= kProgressDelayMs) {
    ::ShowWindow(m_progress, SW_SHOW);
    if (!m_cancelled) ::SetFocus(m_progressCancel);
  }
  const RECT bar = ProgressBarRect();
  ::InvalidateRect(m_progress, &bar, FALSE);
  // Repaint while the command runs in its handler, and let Cancel be heard.
  MSG msg;
  while (m_progress != nullptr && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    PumpOne(msg);
  }
}

void KarveWindow::PumpOne(MSG& msg) {
  const bool for_progress = msg.hwnd == m_progress || ::IsChild(m_progress, msg.hwnd);
  // A click or key queued for the dialog before the run began goes nowhere.
  if (IsInput(msg.message) && !for_progress) return;
  // Esc and Enter on Cancel, Tab among the progress window's controls.
  if (::IsDialogMessageW(m_progress, &msg)) return;
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

void KarveWindow::CancelProgress() {
  if (m_cancelled) return;
  m_cancelled = true;
  // Pressed once is enough: the run stops at the end of its current window.
  ::EnableWindow(m_progressCancel, FALSE);
}

void KarveWindow::EndProgress() {
  if (m_progress == nullptr) return;
  // The owner first, so the activation goes back to it.
  ::EnableWindow(m_hwnd, TRUE);
  ::DestroyWindow(m_progress);
  m_progress = m_progressPercent = m_progressDetail = m_progressCancel = nullptr;
}

LRESULT CALLBACK KarveWindow::ProgressProc(HWND hwnd, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<KarveWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_PAINT:
      self->PaintProgress(hwnd);
      return 0;
    case WM_CTLCOLORSTATIC: {
      const HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_COMMAND:
      // The button, and Esc through the dialog keys.
      if (LOWORD(wparam) == app::IDCANCEL) self->CancelProgress();
      return 0;
    case WM_CLOSE:
      self->CancelProgress();  // the close box; the window goes when the run ends
      return 0;
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

RECT KarveWindow::ProgressBarRect() const {
  RECT bar = kProgressBar;
  ::MapDialogRect(m_hwnd, &bar);
  return bar;
}

void KarveWindow::PaintProgress(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd, &ps);
  RECT bar = ProgressBarRect();
  ::DrawEdge(dc, &bar, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  RECT done = bar;
  done.right = bar.left + (bar.right - bar.left) * m_percent / 100;
  RECT rest = bar;
  rest.left = done.right;
  ::FillRect(dc, &done, ::GetSysColorBrush(COLOR_HIGHLIGHT));
  ::FillRect(dc, &rest, ::GetSysColorBrush(COLOR_BTNFACE));
  ::EndPaint(hwnd, &ps);
}

}  // namespace karve::win32
