// karve-cli: the command-line front end over the same engine as the dialog.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/options.h"
#include "cli/terminal.h"
#include "platform/file_services.h"

namespace {

using karve::cli::kExitFailed;
using karve::cli::kExitOk;
using karve::cli::kExitUsage;

int Run(const std::vector<std::string_view>& args) {
  const karve::cli::CommandLine line = karve::cli::ParseCommandLine(args);
  if (!line.error.empty()) {
    std::fprintf(stderr, "karve-cli: %s\nTry 'karve-cli --help' for more information.\n",
                 line.error.c_str());
    return kExitUsage;
  }
  const std::string_view usage = karve::cli::UsageText();
  switch (line.command) {
    case karve::cli::Command::kNone:
      std::fwrite(usage.data(), 1, usage.size(), stderr);
      return kExitUsage;
    case karve::cli::Command::kHelp:
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return kExitOk;
    case karve::cli::Command::kVersion:
      std::printf("karve-cli %s\n", KARVE_VERSION);
      return kExitOk;
    case karve::cli::Command::kSplit:
      return karve::cli::RunSplit(line);
    case karve::cli::Command::kRevert:
      return karve::cli::RunRevert(line);
    case karve::cli::Command::kVerify:
      return karve::cli::RunVerify(line);
    case karve::cli::Command::kInfo:
      return karve::cli::RunInfo(line);
    case karve::cli::Command::kRepair:
      return karve::cli::RunRepair(line);
  }
  return kExitUsage;
}

// Whatever the command said is only said once it has reached its file: a
// full disk or a closed pipe under standard output is a failure too.
int CloseStandardOutput(int exit_code) {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout) && std::fclose(stdout) == 0)
    return exit_code;
  const int error = errno;
  std::fprintf(stderr, "karve-cli: cannot write to standard output%s%s\n", error ? ": " : "",
               error ? std::strerror(error) : "");
  return exit_code == kExitOk ? kExitFailed : exit_code;
}

// The engine turns what a run throws into its failure; anything thrown
// outside a run (reading the arguments, a listing, a message) ends the
// program with a line that names the cause, not with an abort.
template <typename Body>
int Guarded(Body body) {
  // Off a terminal, what a command says (the help included) is held until the
  // close, so a write that fails is seen there with its cause, not earlier
  // in a flush whose cause is lost.
  static char held[1 << 16];
  if (!karve::cli::IsTerminal(stdout)) std::setvbuf(stdout, held, _IOFBF, sizeof held);
  try {
    return CloseStandardOutput(body());
  } catch (const std::bad_alloc&) {
    std::fputs("karve-cli: not enough memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "karve-cli: %s\n", e.what());
  }
  return kExitFailed;
}

}  // namespace

#ifdef _WIN32

// The arguments as UTF-8, whatever the console's code page, and UTF-8 out.
int main() {
  karve::platform::RaiseOpenFileLimit();
  return Guarded([] {
    int argc = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> utf8;
    for (int i = 1; wide != nullptr && i < argc; ++i) {
      const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string text(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
      ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
      text.resize(text.size() - 1);
      utf8.push_back(std::move(text));
    }
    ::LocalFree(wide);
    ::SetConsoleOutputCP(CP_UTF8);
    return Run(std::vector<std::string_view>(utf8.begin(), utf8.end()));
  });
}

#else

int main(int argc, char** argv) {
  karve::platform::RaiseOpenFileLimit();
  return Guarded([&] { return Run(std::vector<std::string_view>(argv + 1, argv + argc)); });
}

#endif
