// Copies between views that a fault on a page fails instead of ending the process.
#include "platform/win32/win32_file_services.h"

#include <cstring>
#include <mutex>

namespace karve::platform {

namespace {

// A guarded copy in progress on this thread. A page of a view that the file
// can no longer back raises an exception: EXCEPTION_IN_PAGE_ERROR when the
// disk or the network fails; where the host can cut a file under a mapping
// (Wine on a Unix file system), an access violation on a page the view's
// protection allows. The vectored handler sends the thread back to the
// context captured at the start of the copy, so the copy returns a failure.
struct CopyGuard {
  CONTEXT resume;
  const char* dst;
  const char* src;
  std::size_t length;
  const char* fault;
  volatile LONG active;
  volatile LONG faulted;
};

thread_local CopyGuard* t_guard = nullptr;

bool Within(const char* p, const char* begin, std::size_t length) {
  return p >= begin && p < begin + length;
}

// True when `address` lies in a mapped file view whose protection allows the
// access that faulted, i.e. the page failed for lack of data, not by misuse.
bool AllowedAccessToAView(const void* address, ULONG_PTR access) {
  MEMORY_BASIC_INFORMATION info;
  if (::VirtualQuery(address, &info, sizeof info) != sizeof info) return false;
  if (info.Type != MEM_MAPPED || info.State != MEM_COMMIT) return false;
  const DWORD p = info.Protect & 0xFF;
  const bool readable = p == PAGE_READONLY || p == PAGE_READWRITE || p == PAGE_WRITECOPY ||
                        p == PAGE_EXECUTE_READ || p == PAGE_EXECUTE_READWRITE ||
                        p == PAGE_EXECUTE_WRITECOPY;
  const bool writable = p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READWRITE ||
                        p == PAGE_EXECUTE_WRITECOPY;
  if (access == 0) return readable;  // read
  if (access == 1) return writable;  // write
  return false;                      // execution
}

LONG CALLBACK OnCopyFault(EXCEPTION_POINTERS* e) {
  CopyGuard* g = t_guard;
  if (g == nullptr || !g->active) return EXCEPTION_CONTINUE_SEARCH;
  const EXCEPTION_RECORD* r = e->ExceptionRecord;
  if (r->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
  const auto* address = reinterpret_cast<const char*>(r->ExceptionInformation[1]);
  if (!Within(address, g->dst, g->length) && !Within(address, g->src, g->length))
    return EXCEPTION_CONTINUE_SEARCH;
  const bool page_failed = r->ExceptionCode == EXCEPTION_IN_PAGE_ERROR ||
                           (r->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
                            AllowedAccessToAView(address, r->ExceptionInformation[0]));
  if (!page_failed) return EXCEPTION_CONTINUE_SEARCH;
  g->active = 0;
  g->faulted = 1;
  g->fault = address;
  *e->ContextRecord = g->resume;
  return EXCEPTION_CONTINUE_EXECUTION;
}

void InstallFaultHandler() {
  static std::once_flag once;
  // First in line: the fault is ours to turn into a result, and any other
  // handler could only end the process.
  std::call_once(once, [] { ::AddVectoredExceptionHandler(1, OnCopyFault); });
}

// Kept out of line so that the only state read after the resume is the
// guard's, in memory, and the arguments, which the copy does not change.
__attribute__((noinline)) CopyResult GuardedCopy(CopyGuard& g) {
  g.faulted = 0;
  ::RtlCaptureContext(&g.resume);
  if (g.faulted) {
    t_guard = nullptr;
    Fail(ERROR_IO_DEVICE);
    return Within(g.fault, g.dst, g.length) ? CopyResult::kDestinationFault
                                            : CopyResult::kSourceFault;
  }
  g.active = 1;
  std::memcpy(const_cast<char*>(g.dst), g.src, g.length);
  g.active = 0;
  t_guard = nullptr;
  return CopyResult::kOk;
}

}  // namespace

CopyResult Win32FileServices::CopyBetweenViews(void* dst, const void* src, std::size_t length) {
  InstallFaultHandler();
  CopyGuard guard{};
  guard.dst = static_cast<const char*>(dst);
  guard.src = static_cast<const char*>(src);
  guard.length = length;
  t_guard = &guard;
  return GuardedCopy(guard);
}

}  // namespace karve::platform
