// The process's side: the services object, its budget of open files, huge pages.
#include "platform/win32/win32_file_services.h"

namespace karve::platform {

// Handles are a per-process table of millions; a part set keeps a share.
std::size_t Win32FileServices::OpenFileBudget() { return std::size_t{1} << 14; }

// Large pages need a privilege users do not hold: small pages it is.
void AdviseHugePages(void*, std::size_t) {}

// Handles are a per-process table of millions: nothing to raise.
void RaiseOpenFileLimit() {}

FileServices& SystemFileServices() {
  static Win32FileServices services;
  return services;
}

}  // namespace karve::platform
