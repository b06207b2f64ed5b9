/*
 * Draws through a device context that is obtained on first use and given back by the destructor,
 * which skips EndPaint when nothing was drawn.
 */
#include "app/win32/paint_context.h"

namespace karve::win32 {

PaintContext::~PaintContext() {
  if (m_dc != nullptr) ::EndPaint(m_hwnd, &m_ps);
}

void PaintContext::EraseIconBackground() {
  ::SendMessageW(m_hwnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(Dc()), 0);
}

app::Size PaintContext::SystemIconSize() const {
  return {::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON)};
}

app::Size PaintContext::ClientSize() const {
  RECT r{};
  ::GetClientRect(m_hwnd, &r);
  return {r.right - r.left, r.bottom - r.top};
}

void PaintContext::DrawIcon(int x, int y, app::IconHandle icon) {
  ::DrawIcon(Dc(), x, y, m_icon(m_owner, icon));
}

HDC PaintContext::Dc() {
  // BeginPaint validates the update region, so later draws reuse its context.
  if (m_dc == nullptr) m_dc = ::BeginPaint(m_hwnd, &m_ps);
  return m_dc;
}

}  // namespace karve::win32
