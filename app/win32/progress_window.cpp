#include "app/win32/progress_window.h"

#include <algorithm>

#include "app/resource.h"
#include "app/win32/application_title.h"
#include "app/win32/wide_string.h"
#include "strings/utf.h"
#include "text/progress_text.h"

namespace karve::win32 {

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

void ProgressWindow::Begin(HWND dialog, const app::DlgString& title) {
  if (dialog == nullptr || m_progress != nullptr) return;
  static const ATOM registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &ProgressWindow::ProgressProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32514));  // IDC_WAIT
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kProgressClass;
    return ::RegisterClassExW(&wc);
  }();
  if (registered == 0) return;
  m_owner = dialog;
  m_percent = 0;
  m_cancelled = false;
  m_progressStart = ::GetTickCount64();
  RECT size = kProgressClient;
  ::MapDialogRect(m_owner, &size);
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_BORDER;
  ::AdjustWindowRectEx(&size, style, FALSE, WS_EX_DLGMODALFRAME);
  RECT owner{};
  ::GetWindowRect(m_owner, &owner);
  const int cx = size.right - size.left, cy = size.bottom - size.top;
  m_progress = ::CreateWindowExW(WS_EX_DLGMODALFRAME, kProgressClass, Wide(title).c_str(), style,
                                 owner.left + (owner.right - owner.left - cx) / 2,
                                 owner.top + (owner.bottom - owner.top - cy) / 2, cx, cy, m_owner,
                                 nullptr, ::GetModuleHandleW(nullptr), this);
  if (m_progress == nullptr) return;
  CreateProgressControls(Wide(title));
  m_taskbar.Begin(m_owner);
  // As for any modal window: no input reaches the dialog while it runs.
  ::EnableWindow(m_owner, FALSE);
}

void ProgressWindow::CreateProgressControls(const std::wstring& title) {
  const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(m_owner, WM_GETFONT, 0, 0));
  const auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, RECT units, int id) {
    ::MapDialogRect(m_owner, &units);
    HWND control = ::CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, units.left,
                                     units.top, units.right - units.left, units.bottom - units.top,
                                     m_progress, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
  };
  make(L"STATIC", title.c_str(), SS_LEFTNOWORDWRAP | SS_NOPREFIX, kProgressTitle, -1);
  m_progressPercent = make(L"STATIC", L"0%", SS_RIGHT | SS_NOPREFIX, kProgressPercent, -1);
  m_progressDetail = make(L"STATIC", L"", SS_LEFTNOWORDWRAP | SS_NOPREFIX, kProgressDetailRow, -1);
  m_progressCancel =
      make(L"BUTTON", L"Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP, kProgressCancel, app::IDCANCEL);
}

void ProgressWindow::SetDetail(const app::DlgString& detail) {
  if (m_progressDetail != nullptr) ::SetWindowTextW(m_progressDetail, Wide(detail).c_str());
}

void ProgressWindow::SetProgress(int percent) {
  if (m_progress == nullptr) return;
  m_percent = std::clamp(percent, 0, 100);
  ::SetWindowTextW(m_progressPercent, Wide(Utf8ToUtf16(text::PercentText(m_percent))).c_str());
  m_taskbar.Set(m_percent);
  if (!::IsWindowVisible(m_progress) && ::GetTickCount64() - m_progressStart >= kProgressDelayMs) {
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

void ProgressWindow::PumpOne(MSG& msg) {
  const bool for_progress = msg.hwnd == m_progress || ::IsChild(m_progress, msg.hwnd);
  // A click or key queued for the dialog before the run began goes nowhere.
  if (IsInput(msg.message) && !for_progress) return;
  // Esc and Enter on Cancel, Tab among the progress window's controls.
  if (::IsDialogMessageW(m_progress, &msg)) return;
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

void ProgressWindow::CancelProgress() {
  if (m_cancelled) return;
  m_cancelled = true;
  m_taskbar.Cancelled();
  // Pressed once is enough: the run stops at the end of its current window.
  ::EnableWindow(m_progressCancel, FALSE);
}

void ProgressWindow::End() {
  if (m_progress == nullptr) return;
  m_taskbar.End(m_percent, m_cancelled);
  // The owner first, so the activation goes back to it.
  ::EnableWindow(m_owner, TRUE);
  ::DestroyWindow(m_progress);
  m_progress = m_progressPercent = m_progressDetail = m_progressCancel = nullptr;
}

LRESULT CALLBACK ProgressWindow::ProgressProc(HWND hwnd, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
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

RECT ProgressWindow::ProgressBarRect() const {
  RECT bar = kProgressBar;
  ::MapDialogRect(m_owner, &bar);
  return bar;
}

void ProgressWindow::PaintProgress(HWND hwnd) {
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
