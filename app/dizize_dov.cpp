#include "app/dizize_dov.h"

namespace karve::app {

DIzizeDov::DIzizeDov() = default;

DIzizeDov::~DIzizeDov() = default;

bool DIzizeDov::InitInstance() {
  SetRegistryKey(kRegistryKey);
  REdiriDaz dlg;
  if (!m_strFileToOpen.empty()) dlg.OpenAtStart(m_strFileToOpen);
  m_pMainWnd = &dlg;
  RunDialog(dlg);  // how it was closed does not matter
  // The dialog object ends with this scope; keep no pointer to it.
  m_pMainWnd = nullptr;
  return false;
}

}  // namespace karve::app
