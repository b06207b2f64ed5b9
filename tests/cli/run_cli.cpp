/*
 * Runs the program once as a child process and gathers its exit status and output, with one branch
 * for Windows and one for POSIX. Both branches set up the child's three standard streams, start
 * it, and drop the parent's copies of the child's pipe ends. A thread then feeds standard input
 * while the calling thread drains the output pipe, and only after that is the child waited for.
 * Output that went to scratch files is read back last, once the child has ended.
 */
#include "tests/cli/run_cli.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

namespace karve::testing {
namespace {

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

#ifdef _WIN32

// The first call only measures and the second fills the buffer. The length is passed explicitly,
// so no terminator is counted in the result.
std::wstring Wide(const std::string& utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// One argument as the C run-time splits a command line back into argv.
std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument must still get quotes, or it would vanish from the child's argv.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote: there each is doubled and one more escapes
    // the quote, so one backslash and a quote become three backslashes and a quote. Before any
    // other character they are copied unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
  // it.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The handle is created inheritable, because the child can use it as a standard stream only if it
// inherits it.
HANDLE InheritableFile(const std::filesystem::path& p, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

#endif

}  // namespace

CliRun RunCli(const std::vector<std::string>& args, const CliOptions& options) {
  TempDir scratch;
  // Used only when standard output is not a pipe; stdout_pipe wins over stdout_path in both
  // branches.
  const auto out_path = options.stdout_path.empty() ? scratch / "stdout" : options.stdout_path;
  const auto err_path = scratch / "stderr";
  CliRun r;

#ifdef _WIN32
  std::wstring command = QuoteArgument(std::filesystem::path(KARVE_CLI_PATH).wstring());
  for (const auto& a : args) command += L" " + QuoteArgument(Wide(a));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = INVALID_HANDLE_VALUE, in_write = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE, out_read = INVALID_HANDLE_VALUE;
  if (options.stdin_bytes) {
    // The test's end of each pipe stays out of the child.
    if (!::CreatePipe(&in, &in_write, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = InheritableFile(
        options.stdin_path.empty() ? std::filesystem::path(L"NUL") : options.stdin_path,
        GENERIC_READ, OPEN_EXISTING);
  }
  if (options.stdout_pipe) {
    if (!::CreatePipe(&out_read, &out, &inherit, 0)) throw std::runtime_error("cannot make a pipe");
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  } else {
    out = InheritableFile(out_path, GENERIC_WRITE, CREATE_ALWAYS);
  }
  HANDLE err = InheritableFile(err_path, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // Wine, busy starting its own services, has refused a first start now
  // and then: a few tries before the test gives up.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt != 0) ::Sleep(1000);
    // CreateProcessW may write into the command line, hence the mutable buffer.
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &startup, &process);
    // Saved at once, since later calls may overwrite the thread's last error.
    if (!started) start_error = ::GetLastError();
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  // With the parent's copies of the child's ends closed, the output pipe can report its end once
  // the child is gone.
  if (!started)
    throw std::runtime_error("cannot start karve-cli (" + std::to_string(start_error) + ")");
  ::CloseHandle(process.hThread);
  // Input is written on its own thread: if both pipes filled up, a single thread stuck writing
  // could never drain the output the child is stuck on.
  std::thread writer;
  if (options.stdin_bytes) {
    writer = std::thread([&] {
      const std::string& bytes = *options.stdin_bytes;
      for (std::size_t at = 0; at < bytes.size();) {
        DWORD put = 0;
        // Capping each write at 1 MiB keeps the count within a DWORD.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 20));
        if (!::WriteFile(in_write, bytes.data() + at, want, &put, nullptr)) break;
        at += put;
      }
      ::CloseHandle(in_write);
    });
  }
  if (options.stdout_pipe) {
    char buf[65536];
    const std::size_t limit = options.stdout_read_limit.value_or(SIZE_MAX);
    while (r.out.size() < limit) {
      DWORD got = 0;
      // Never asks for more than the limit leaves: with a limit of 1000, the first read asks for
      // 1000 bytes, not 65536.
      const DWORD want =
          static_cast<DWORD>(std::min<std::size_t>(sizeof buf, limit - r.out.size()));
      if (!::ReadFile(out_read, buf, want, &got, nullptr) || got == 0) break;
      r.out.append(buf, got);
    }
    ::CloseHandle(out_read);
  }
  if (writer.joinable()) writer.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  r.exit_code = static_cast<int>(code);
#else
  std::vector<std::string> argv_text = args;
  argv_text.insert(argv_text.begin(), KARVE_CLI_PATH);
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not change from here until the exec.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int master = -1, slave = -1;
  if (options.terminal_columns > 0) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(options.terminal_columns);
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0)
      throw std::runtime_error("cannot open a terminal");
  }
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
  // Close-on-exec keeps spare pipe ends out of the program; holding the write end of its own
  // input, it would never see end of file. The copies dup2 makes do not carry the flag.
  if ((options.stdin_bytes && ::pipe2(in_pipe, O_CLOEXEC) != 0) ||
      (options.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0))
    throw std::runtime_error("cannot make a pipe");
  // A program that stops reading must not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = options.stdout_pipe
                        ? out_pipe[1]
                        : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err =
        slave >= 0 ? slave : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in =
        options.stdin_bytes ? in_pipe[0]
        : options.terminal_input && slave >= 0
            ? slave
            : ::open(options.stdin_path.empty() ? "/dev/null" : options.stdin_path.c_str(),
                     O_RDONLY);
    // The child takes SIGPIPE's default back, as from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    // A failed setup or exec shows up as exit code 127. _exit skips the exit handlers and stream
    // flushing of the forked test process.
    if (out < 0 || err < 0 || in < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // While the parent held this end open, the read loop on the master below would never finish.
  if (slave >= 0) ::close(slave);
  if (options.terminal_input && master >= 0) {
    // Typed ahead: the terminal holds the line until the program reads it.
    const std::string& typed = *options.terminal_input;
    if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
      throw std::runtime_error("cannot type into the terminal");
  }
  std::thread writer;
  if (options.stdin_bytes) {
    ::close(in_pipe[0]);
    writer = std::thread([&] {
      const std::string& bytes = *options.stdin_bytes;
      for (std::size_t at = 0; at < bytes.size();) {
        // With SIGPIPE ignored, writing to a child that has stopped reading fails with an error,
        // which ends the loop.
        const ssize_t n = ::write(in_pipe[1], bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(in_pipe[1]);
    });
  }
  // Runs on this thread before any output is read, so a child that fills its output pipe stalls
  // until the callback returns.
  if (options.while_running) options.while_running(pid);
  if (options.stdout_pipe) {
    ::close(out_pipe[1]);
    char buf[65536];
    const std::size_t limit = options.stdout_read_limit.value_or(SIZE_MAX);
    // Stopping at the limit and closing the read end is how a reader that goes away early is
    // imitated.
    while (r.out.size() < limit) {
      const ssize_t n = ::read(out_pipe[0], buf, std::min(sizeof buf, limit - r.out.size()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out_pipe[0]);
  }
  // Joined after the output is drained and closed, so the child cannot be stuck on a full output
  // pipe while the writer waits for it to read.
  if (writer.joinable()) writer.join();
  // The terminal is drained before waitpid, because a child blocked on a full terminal buffer
  // would never exit.
  if (master >= 0) {
    char buf[4096];
    // The terminal side reads EIO, not 0, once the program has gone.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);)
      if (n > 0) r.err.append(buf, static_cast<std::size_t>(n));
    ::close(master);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL gives exit_code -1 and signal 9; one that exits with 3 gives 3 and 0.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
#endif

  // With stdout_path set and no pipe, r.out stays empty and the caller looks at the file itself.
  if (options.stdout_path.empty() && !options.stdout_pipe) r.out = Slurp(out_path);
  if (options.terminal_columns == 0) r.err = Slurp(err_path);
#ifdef _WIN32
  // The C run-time writes text streams with CR LF line ends there.
  for (std::string* text : {&r.out, &r.err}) {
    if (text == &r.out && options.stdout_pipe) continue;  // bytes, not text
    // Only a CR directly before LF is dropped, so "a\r\nb" becomes "a\nb" while a lone CR stays.
    std::string lf;
    for (std::size_t i = 0; i < text->size(); ++i)
      if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lf += (*text)[i];
    *text = std::move(lf);
  }
#endif
  return r;
}

}  // namespace karve::testing
