#include "app/win32/karve_window.h"

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/win32/application_title.h"
#include "app/win32/file_chooser.h"
#include "app/win32/paint_context.h"
#include "app/win32/wide_string.h"

namespace karve::win32 {

namespace {

// Posted by an edit control's loss of the focus: handled once the focus has
// settled, so a box shown for it never runs inside a button's mouse press.
constexpr UINT kEditingEnded = WM_APP + 1;
// Looks again, while a button is held with the mouse, whether it has been
// let go.
constexpr UINT_PTR kButtonHeldTimer = 1;

// The control of `dialog` that holds the mouse (a push button being
// pressed), or nullptr.
HWND HeldControl(HWND dialog) {
  HWND held = ::GetCapture();
  return held != nullptr && ::IsChild(dialog, held) ? held : nullptr;
}

// True for a push button of `dialog`.
bool IsPushButton(HWND dialog, HWND control) {
  return control != nullptr && ::IsChild(dialog, control) &&
         (::SendMessageW(control, WM_GETDLGCODE, 0, 0) &
          (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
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

// Posted by a move to a monitor of another DPI: handled once the dialog
// manager has scaled the dialog, its controls and the template's font.
constexpr UINT kDpiSettled = WM_APP + 2;

// The DPI `hwnd` is drawn at: its monitor's where the system scales each
// monitor apart (Windows 10 1607 and later), else the screen's.
UINT WindowDpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto for_window = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (for_window != nullptr) {
    if (const UINT dpi = for_window(hwnd); dpi != 0) return dpi;
  }
  HDC dc = ::GetDC(nullptr);
  const int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc != nullptr) ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// True for a group box: its caption has the group's whole width, and the
// themed controls measure it in one face and draw it in another (Wine's),
// so it keeps the template's face rather than take a narrower one.
bool IsGroupBox(HWND control) {
  wchar_t kind[16] = {};
  ::GetClassNameW(control, kind, 16);
  return ::lstrcmpiW(kind, L"Button") == 0 &&
         (::GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// True when every label of the dialog shows its whole text on one line in
// `font`: the template's rectangles were laid out for a narrow dialog font.
bool LabelsFit(HWND dialog, HFONT font) {
  HDC dc = ::GetDC(dialog);
  if (dc == nullptr) return true;
  HGDIOBJ previous = ::SelectObject(dc, font);
  bool fit = true;
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr && fit;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    wchar_t kind[16] = {};
    ::GetClassNameW(child, kind, 16);
    if (::lstrcmpiW(kind, L"Static") != 0) continue;
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(child)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
    RECT room{};
    ::GetClientRect(child, &room);
    RECT need{0, 0, 0, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &need,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    fit = need.right - need.left <= room.right - room.left;
  }
  ::SelectObject(dc, previous);
  ::ReleaseDC(dialog, dc);
  return fit;
}

}  // namespace

KarveWindow::KarveWindow(app::REdiriDaz& dlg, HINSTANCE resources)
    : m_dlg(dlg), m_resources(resources) {}

KarveWindow::~KarveWindow() {
  if (m_dlg.Window() == this) m_dlg.Attach(nullptr);
  if (m_labelFont != nullptr) ::DeleteObject(m_labelFont);
}

void KarveWindow::SetDialogFont(HFONT font) {
  ::SendMessageW(m_hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (HWND child = ::GetWindow(m_hwnd, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (!IsGroupBox(child)) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

void KarveWindow::FitDialogFont() {
  // Where the template's face resolves to a wider one (Wine's Tahoma at
  // 9 pt), the labels would wrap and lose their ends. The controls keep
  // their places, which were set in the template's units; only a narrower
  // face of the same height is taken, the first whose labels all fit.
  HFONT current = reinterpret_cast<HFONT>(::SendMessageW(m_hwnd, WM_GETFONT, 0, 0));
  if (current == nullptr || LabelsFit(m_hwnd, current)) return;
  LOGFONTW face{};
  if (::GetObjectW(current, sizeof face, &face) == 0) return;
  for (const wchar_t* family : {L"Microsoft Sans Serif", L"MS Sans Serif", L"Tahoma",
                                L"DejaVu Sans Condensed", L"Nimbus Sans Narrow"}) {
    ::lstrcpynW(face.lfFaceName, family, LF_FACESIZE);
    HFONT narrow = ::CreateFontIndirectW(&face);
    if (narrow == nullptr) continue;
    if (LabelsFit(m_hwnd, narrow)) {
      m_labelFont = narrow;
      SetDialogFont(narrow);
      return;
    }
    ::DeleteObject(narrow);
  }
}

void KarveWindow::OnDpiChanged(UINT dpi) {
  if (dpi == 0 || dpi == m_dpi) return;
  const UINT was = m_dpi;
  m_dpi = dpi;
  if (m_labelFont == nullptr) {
    FitDialogFont();  // the template's face, scaled by the system, may no longer fit
    return;
  }
  LOGFONTW face{};
  if (::GetObjectW(m_labelFont, sizeof face, &face) == 0) return;
  face.lfHeight = ::MulDiv(face.lfHeight, static_cast<int>(dpi), static_cast<int>(was));
  HFONT scaled = ::CreateFontIndirectW(&face);
  if (scaled == nullptr) return;
  SetDialogFont(scaled);
  ::DeleteObject(m_labelFont);
  m_labelFont = scaled;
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
      return OnInitDialog();
    case WM_COMMAND:
      return OnCommand(LOWORD(wparam), HIWORD(wparam), lparam != 0);
    case kEditingEnded:
      OnEditingEnded(static_cast<int>(wparam));
      return TRUE;
    case WM_TIMER:
      return OnTimer(wparam);
    case WM_DROPFILES:
      OnDropFiles(reinterpret_cast<HDROP>(wparam));
      return TRUE;
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI. Under per-monitor awareness the
      // dialog manager scales the window, the controls and the template's
      // font; a narrower face this window chose is made again afterwards.
      ::PostMessageW(m_hwnd, kDpiSettled, wparam, 0);
      return FALSE;
    case kDpiSettled:
      OnDpiChanged(LOWORD(wparam));
      return TRUE;
    case WM_PAINT:
      return OnPaint();
    case WM_QUERYDRAGICON:
      // Returned as it is: a dialog procedure's result for this message.
      return reinterpret_cast<INT_PTR>(Icon(m_dlg.OnQueryDragIcon()));
    default:
      return FALSE;
  }
}

INT_PTR KarveWindow::OnInitDialog() {
  m_dpi = WindowDpi(m_hwnd);
  FitDialogFont();
  CentreInWorkArea(m_hwnd);
  ::DragAcceptFiles(m_hwnd, TRUE);
  // TRUE: the dialog manager focuses the first control in tab order.
  return m_dlg.OnInitDialog() ? TRUE : FALSE;
}

INT_PTR KarveWindow::OnCommand(int id, UINT code, bool from_control) {
  // During a run the progress loop still dispatches what was queued
  // before it began, a second click on Karve or Esc among it: no
  // command may start, and the dialog may not end, inside another.
  if (m_dlg.CommandRunning()) return TRUE;
  return from_control ? OnControlNotification(id, code) : OnDialogCommand(id);
}

INT_PTR KarveWindow::OnControlNotification(int id, UINT code) {
  if (code == BN_CLICKED) return m_dlg.OnCommand(id, app::Notification::kClicked);
  if (code == EN_CHANGE) return m_dlg.OnCommand(id, app::Notification::kChange);
  if (code == EN_KILLFOCUS) {
    ::PostMessageW(m_hwnd, kEditingEnded, static_cast<WPARAM>(id), 0);
    return TRUE;
  }
  return FALSE;
}

INT_PTR KarveWindow::OnDialogCommand(int id) {
  // Enter off the push buttons, Esc, the close box and the system menu:
  // the dialog has no buttons with these ids, so no control sends them.
  if (id == app::IDOK) {
    // On a push button Enter presses it. The dialog manager says so only
    // for the button it made the default, which a button focused by a
    // mouse click is not everywhere (Wine): the focus tells.
    if (HWND focus = ::GetFocus(); IsPushButton(m_hwnd, focus)) {
      return m_dlg.OnCommand(::GetDlgCtrlID(focus), app::Notification::kClicked);
    }
    m_dlg.OnOK();
    return TRUE;
  }
  if (id == app::IDCANCEL) {
    m_dlg.OnCancel();
    return TRUE;
  }
  return FALSE;
}

void KarveWindow::OnEditingEnded(int id) {
  // Editing ends when the focus has moved to another control of this
  // window; not when the window lost it, nor when it came back.
  HWND control = ::GetDlgItem(m_hwnd, id);
  HWND focus = ::GetFocus();
  if (control == nullptr || focus == control || focus == nullptr) return;
  if (focus != m_hwnd && !::IsChild(m_hwnd, focus)) return;
  // A button pressed with the mouse took the focus: a box now would come
  // up while it is held and swallow its click. The click itself ends the
  // editing (the logic applies the rule before its command); a press let
  // go off the button ends it once let go.
  if (HeldControl(m_hwnd) != nullptr) {
    m_heldEdit = id;
    ::SetTimer(m_hwnd, kButtonHeldTimer, 50, nullptr);
    return;
  }
  if (!m_dlg.CommandRunning()) m_dlg.OnCommand(id, app::Notification::kKillFocus);
}

INT_PTR KarveWindow::OnTimer(UINT_PTR timer) {
  if (timer != kButtonHeldTimer) return FALSE;
  if (HeldControl(m_hwnd) == nullptr) {
    ::KillTimer(m_hwnd, kButtonHeldTimer);
    ::PostMessageW(m_hwnd, kEditingEnded, static_cast<WPARAM>(m_heldEdit), 0);
  }
  return TRUE;
}

INT_PTR KarveWindow::OnPaint() {
  PaintContext dc(
      m_hwnd,
      [](void* owner, app::IconHandle icon) {
        return static_cast<KarveWindow*>(owner)->Icon(icon);
      },
      this);
  return m_dlg.OnPaint(dc) ? TRUE : FALSE;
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
  // A run that stopped short shows so on the taskbar button until its box
  // is closed.
  struct ClearAfter {
    ProgressWindow& progress;
    ~ClearAfter() { progress.ClearTaskbar(); }
  } clear{m_progress};
  const UINT type = MB_OK | (icon == app::MessageIcon::kExclamation ? MB_ICONEXCLAMATION : 0);
  ::MessageBoxW(m_hwnd, Wide(text).c_str(), ApplicationTitle().c_str(), type);
}

bool KarveWindow::AskYesNo(const app::DlgString& text, const app::DlgString& detail) {
  return ::MessageBoxW(m_hwnd, Wide(text + u'\n' + detail).c_str(), ApplicationTitle().c_str(),
                       MB_YESNO | MB_DEFBUTTON2) == IDYES;
}

std::optional<app::DlgString> KarveWindow::RunFileChooser(const app::DlgString& filter) {
  const std::optional<std::wstring> path = RunSystemFileChooser(m_hwnd, SystemFilter(filter));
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

void KarveWindow::BeginProgress(const app::DlgString& title) { m_progress.Begin(m_hwnd, title); }

void KarveWindow::SetProgress(int percent) { m_progress.SetProgress(percent); }

void KarveWindow::SetProgressDetail(const app::DlgString& detail) { m_progress.SetDetail(detail); }

void KarveWindow::EndProgress() { m_progress.End(); }

}  // namespace karve::win32
