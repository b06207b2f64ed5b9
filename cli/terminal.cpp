#include "cli/terminal.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace karve::cli {
namespace {

constexpr int kDefaultColumns = 80;

// Set from a signal handler, or on Windows from the console's own thread:
// a lock-free atomic is safe for both.
std::atomic<int> stop_request{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

#ifdef _WIN32

// Only a console answers GetConsoleMode: _isatty says yes for NUL and any
// other character device too, so that "-o - > NUL" would be refused and
// "-i < NUL" asked.
bool IsTerminal(std::FILE* stream) {
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

int TerminalColumns(std::FILE* stream) {
  const HANDLE console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  CONSOLE_SCREEN_BUFFER_INFO buffer;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(console, &buffer))
    return kDefaultColumns;
  const int columns = buffer.srWindow.Right - buffer.srWindow.Left + 1;
  return columns > 0 ? columns : kDefaultColumns;
}

namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal = SIGTERM;
      break;
    case CTRL_CLOSE_EVENT:
      signal = SIGINT;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  // The second one ends the process.
  if (!stop_request.compare_exchange_strong(none, signal)) return FALSE;
  // After a close the system ends the process once this returns; waiting
  // here gives the operation its moment to remove its temporary files (the
  // process's own exit ends this thread sooner).
  if (event == CTRL_CLOSE_EVENT) ::Sleep(4000);
  return TRUE;
}

}  // namespace

void CatchStopRequests() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

#else

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

int TerminalColumns(std::FILE* stream) {
  struct winsize size {};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return kDefaultColumns;
  return size.ws_col;
}

namespace {

void OnStopSignal(int signal) { stop_request.store(signal); }

}  // namespace

void CatchStopRequests() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // The handler goes after one use: a second Ctrl+C ends a run that is
  // stuck in one long write at once.
  action.sa_flags = SA_RESETHAND;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

#endif

int StopRequest() { return stop_request.load(); }

}  // namespace karve::cli
