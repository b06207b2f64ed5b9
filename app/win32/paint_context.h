// Drawing of one WM_PAINT of the main dialog while it is minimised.
#ifndef KARVE_APP_WIN32_PAINT_CONTEXT_H_
#define KARVE_APP_WIN32_PAINT_CONTEXT_H_

#include "app/dialog_window.h"
#include "app/win32/windows_headers.h"

namespace karve::win32 {

// The paint begins only when the logic draws; otherwise the dialog manager
// paints as usual. `icon` gives the window's icon for a handle of the logic.
class PaintContext : public app::PaintContext {
 public:
  PaintContext(HWND hwnd, HICON (*icon)(void*, app::IconHandle), void* owner)
      : m_hwnd(hwnd), m_icon(icon), m_owner(owner) {}
  ~PaintContext() override;
  PaintContext(const PaintContext&) = delete;
  PaintContext& operator=(const PaintContext&) = delete;

  void EraseIconBackground() override;
  app::Size SystemIconSize() const override;
  app::Size ClientSize() const override;
  void DrawIcon(int x, int y, app::IconHandle icon) override;

 private:
  HDC Dc();

  HWND m_hwnd;
  HICON (*m_icon)(void*, app::IconHandle);
  void* m_owner;
  PAINTSTRUCT m_ps{};
  HDC m_dc = nullptr;
};

}  // namespace karve::win32

#endif  // KARVE_APP_WIN32_PAINT_CONTEXT_H_
