// The failure codes: the last one of each thread, and the engine's causes as errno values.
#include "platform/linux/linux_file_services.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace karve::platform {

namespace {

thread_local int t_last_error = 0;

// strerror_r as the C library declares it: the GNU form answers a text (in
// the buffer or its own), the XSI one fills the buffer and answers 0.
[[maybe_unused]] const char* ChosenText(const char* answer, const char*) { return answer; }
[[maybe_unused]] const char* ChosenText(int answer, const char* buffer) {
  return answer == 0 ? buffer : nullptr;
}

}  // namespace

bool Fail(int code) {
  t_last_error = code;
  return false;
}

int LinuxFileServices::LastError() { return t_last_error; }

int ErrorFileNotFound() { return ENOENT; }
int ErrorInvalidData() { return EINVAL; }
int ErrorShortFile() { return ENODATA; }
int ErrorIo() { return EIO; }
int ErrorNotRegularFile() { return EINVAL; }
int ErrorBusy() { return EBUSY; }
int ErrorChecksum() { return EBADMSG; }
int ErrorCancelled() { return ECANCELED; }
int ErrorSameFile() { return EEXIST; }

int ErrorNameTooLong() { return ENAMETOOLONG; }
int ErrorChanged() { return EAGAIN; }
int ErrorIsFolder() { return EISDIR; }

int ErrorNoMemory() { return ENOMEM; }
int ErrorBrokenPipe() { return EPIPE; }
int ErrorFileTooLarge() { return EFBIG; }
int ErrorDiskFull() { return ENOSPC; }
int ErrorReadOnlyMedium() { return EROFS; }

// strerror's buffer is shared with every other thread; strerror_r fills one
// of the caller's, copied before anything else can write it.
std::string ErrorText(int code) {
  char buffer[256] = {};
  const char* text = ChosenText(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return text;
}

}  // namespace karve::platform
