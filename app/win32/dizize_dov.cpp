#include "app/win32/dizize_dov.h"

#include <shellapi.h>

#include <optional>
#include <string>
#include <string_view>

#include "app/win32/karve_window.h"
#include "app/win32/wide_string.h"

namespace karve::win32 {

void DIzizeDov::RunDialog(app::REdiriDaz& dlg) {
  KarveWindow window(dlg, m_hInstance);
  window.DoModal();
}

DIzizeDov theApp;

namespace {

// A windowed program has no console of its own: the text goes where its
// standard output was sent, or else to the console it was started from.
bool PrintToStandardOutput(const std::string& text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) {
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return false;
    out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  }
  DWORD written = 0;
  return ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

int KarveMain(HINSTANCE instance) {
  // A missing disk or a drive without media is reported by the failing call,
  // not by a box of the system's own.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  theApp.m_hInstance = instance;
  // "Karve.exe FILE", as Explorer's Open with starts it.
  int argc = 0;
  if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
    const std::optional<std::string> text =
        argc > 1 ? app::StartUpText(Dlg(argv[1]), KARVE_VERSION) : std::nullopt;
    if (text) {
      ::LocalFree(argv);
      return PrintToStandardOutput(*text) ? 0 : 1;
    }
    int first = 1;
    if (first < argc && std::wstring_view(argv[first]) == L"--") ++first;
    if (first < argc) theApp.m_strFileToOpen = Dlg(argv[first]);
    ::LocalFree(argv);
  }
  theApp.InitInstance();
  return 0;
}

}  // namespace karve::win32
