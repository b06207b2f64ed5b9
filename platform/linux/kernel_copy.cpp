// Copies between two files inside the kernel (copy_file_range).
#include "platform/linux/linux_file_services.h"

#include <unistd.h>

namespace karve::platform {

CopyResult LinuxFileServices::KernelCopy(FileHandle from, std::uint64_t from_offset, FileHandle to,
                                         std::uint64_t to_offset, std::uint64_t length) {
  auto in = static_cast<off_t>(from_offset);
  auto out = static_cast<off_t>(to_offset);
  std::uint64_t left = length;
  bool first = true;
  while (left > 0) {
    const ssize_t n =
        ::copy_file_range(Fd(from), &in, Fd(to), &out, static_cast<std::size_t>(left), 0);
    if (n < 0) {
      const int code = errno;
      if (code == EINTR) continue;
      // The kernel cannot copy between these two files: the caller copies
      // the window its own way, writing over whatever got through.
      if (code == EXDEV || code == EOPNOTSUPP || code == EINVAL || code == ENOSYS ||
          code == ETXTBSY || code == EPERM) {
        Fail(code);
        return CopyResult::kRefused;
      }
      Fail(code);
      return IsDestinationError(code) ? CopyResult::kDestinationFault : CopyResult::kSourceFault;
    }
    if (n == 0) {
      // Short at once: some file systems only ever answer so.
      Fail(first ? EOPNOTSUPP : ErrorShortFile());
      return first ? CopyResult::kRefused : CopyResult::kSourceFault;
    }
    first = false;
    left -= static_cast<std::uint64_t>(n);
  }
  return CopyResult::kOk;
}

}  // namespace karve::platform
