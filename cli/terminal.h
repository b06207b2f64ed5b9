// What the command line needs from the console, in one portable form.
#ifndef KARVE_CLI_TERMINAL_H_
#define KARVE_CLI_TERMINAL_H_

#include <cstdio>

namespace karve::cli {

bool IsTerminal(std::FILE* stream);

// The width of the terminal `stream` writes to, in columns; 80 when it is no
// terminal or will not say.
int TerminalColumns(std::FILE* stream);

// From here on, an interrupt, a termination request or a hang-up (on Windows:
// Ctrl+C, Ctrl+Break, the console closing) only records itself, so that the
// running operation can stop at its next window and clean up after itself. A
// second one acts as it would have without this.
void CatchStopRequests();

// The signal number of the first request caught, or 0. On Windows, Ctrl+C and
// the console closing read as SIGINT, Ctrl+Break as SIGTERM.
int StopRequest();

}  // namespace karve::cli

#endif  // KARVE_CLI_TERMINAL_H_
