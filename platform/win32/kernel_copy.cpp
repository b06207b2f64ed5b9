// What the kernel cannot do here: copy between files, or share their blocks.
#include "platform/win32/win32_file_services.h"

namespace karve::platform {

CopyResult Win32FileServices::KernelCopy(FileHandle, std::uint64_t, FileHandle, std::uint64_t,
                                         std::uint64_t) {
  // No ranged copy between open files that sits well beside mapped views:
  // the views do all the copying here.
  Fail(ERROR_NOT_SUPPORTED);
  return CopyResult::kRefused;
}

// Nothing here copies by sharing blocks (see KernelCopy).
SharedBlocks Win32FileServices::ProveSharedBlocks(FileHandle, std::uint64_t, FileHandle,
                                                  std::uint64_t, std::uint64_t, bool) {
  return SharedBlocks::kNever;
}

}  // namespace karve::platform
