// The failure codes: the last one of each thread, and the engine's causes as errno values.
#include "platform/linux/linux_file_services.h"

#include <cerrno>
#include <cstring>

namespace karve::platform {

namespace {

thread_local int t_last_error = 0;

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

std::string_view ErrorText(int code) { return std::strerror(code); }

}  // namespace karve::platform
