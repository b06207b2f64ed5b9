/*
 * Two independent entry points: one maps a first argument to text for printing, the other builds
 * the dialog on the system's file services and runs it.
 */
#include "app/dizize_dov.h"

namespace karve::app {

// Matching is exact and case-sensitive: "--HELP" or "-h" yields nothing and so counts as a file
// name.
std::optional<std::string> StartUpText(std::u16string_view argument, std::string_view version) {
  if (argument == u"--version") return "Karve " + std::string(version) + "\n";
  if (argument != u"--help") return std::nullopt;
  return "Usage: Karve [FILE]\n"
         "Opens the Karve dialog, which splits a file into parts of a chosen size beside an\n"
         "index, and joins them back from that index. FILE, when given, is taken as if\n"
         "dropped on the window: an index fills the revert group, any other file the split\n"
         "group.\n"
         "\n"
         "  --help     show this help and exit\n"
         "  --version  show the version and exit\n"
         "\n"
         "The same from a terminal, with checks and recovery files: karve-cli --help\n";
}

DIzizeDov::DIzizeDov() = default;

DIzizeDov::~DIzizeDov() = default;

bool DIzizeDov::InitInstance() {
  SetRegistryKey(kRegistryKey);
  REdiriDaz dlg(platform::SystemFileServices());
  // Must precede RunDialog, since OnInitDialog consumes the start-up path once, while the window
  // is being set up.
  if (!m_strFileToOpen.empty()) dlg.OpenAtStart(m_strFileToOpen);
  // Set before RunDialog, which returns only after the dialog has closed.
  m_pMainWnd = &dlg;
  RunDialog(dlg);  // how it was closed does not matter
  // The dialog object ends with this scope; keep no pointer to it.
  m_pMainWnd = nullptr;
  return false;
}

}  // namespace karve::app
