// Copies between views that a fault on a page (SIGBUS) fails instead of ending the process.
#include "platform/linux/linux_file_services.h"

#include <setjmp.h>
#include <signal.h>

#include <cstring>
#include <mutex>

namespace karve::platform {

namespace {

// A fault on a mapped page arrives as SIGBUS on this thread. While a guarded
// copy runs, the handler jumps back into it; at any other time it hands the
// signal on, so faults outside our copies still end the process.
thread_local sigjmp_buf t_copy_jump;
thread_local volatile sig_atomic_t t_copy_active = 0;
thread_local void* volatile t_fault_address = nullptr;
struct sigaction g_previous_bus;

void OnBusError(int sig, siginfo_t* info, void* context) {
  if (t_copy_active) {
    t_copy_active = 0;
    t_fault_address = info ? info->si_addr : nullptr;
    siglongjmp(t_copy_jump, 1);
  }
  if (g_previous_bus.sa_flags & SA_SIGINFO) {
    if (g_previous_bus.sa_sigaction) {
      g_previous_bus.sa_sigaction(sig, info, context);
      return;
    }
  } else if (g_previous_bus.sa_handler != SIG_DFL && g_previous_bus.sa_handler != SIG_IGN) {
    g_previous_bus.sa_handler(sig);
    return;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = OnBusError;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &g_previous_bus);
  });
}

}  // namespace

CopyResult LinuxFileServices::CopyBetweenViews(void* dst, const void* src, std::size_t length) {
  InstallBusHandler();
  if (sigsetjmp(t_copy_jump, 1) != 0) {
    Fail(EIO);
    const auto* fault = static_cast<const char*>(t_fault_address);
    const auto* d = static_cast<const char*>(dst);
    return fault >= d && fault < d + length ? CopyResult::kDestinationFault
                                            : CopyResult::kSourceFault;
  }
  t_copy_active = 1;
  std::memcpy(dst, src, length);
  t_copy_active = 0;
  return CopyResult::kOk;
}

}  // namespace karve::platform
