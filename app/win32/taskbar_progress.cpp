/*
 * Drives the progress state of one window's taskbar button through ITaskbarList3. Begin sets up a
 * COM apartment and the taskbar object; if either call on that object fails, the pointer stays
 * null and Set, Cancelled and End do nothing, so callers need no check. End clears at once after a
 * full run and otherwise leaves the stopped colour up until Clear, the next Begin or the
 * destructor.
 */
#include "app/win32/taskbar_progress.h"

#include <objbase.h>
#include <shobjidl.h>

#include "app/win32/com_apartment.h"

namespace karve::win32 {

TaskbarProgress::TaskbarProgress() = default;

TaskbarProgress::~TaskbarProgress() { Clear(); }

void TaskbarProgress::Begin(HWND window) {
  Clear();
  if (window == nullptr) return;
  // Held for the run and its outcome: the taskbar object lives in this
  // thread's apartment.
  m_com = std::make_unique<ComApartment>();
  if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                reinterpret_cast<void**>(&m_taskbar))) ||
      m_taskbar == nullptr || FAILED(m_taskbar->HrInit())) {
    Release();
    return;
  }
  m_window = window;
  m_taskbar->SetProgressState(m_window, TBPF_NORMAL);
  m_taskbar->SetProgressValue(m_window, 0, 100);
}

void TaskbarProgress::Set(int percent) {
  if (m_taskbar != nullptr) m_taskbar->SetProgressValue(m_window, percent, 100);
}

void TaskbarProgress::Cancelled() {
  if (m_taskbar != nullptr) m_taskbar->SetProgressState(m_window, TBPF_PAUSED);
}

void TaskbarProgress::End(int percent, bool cancelled) {
  if (m_taskbar == nullptr) return;
  if (percent >= 100 && !cancelled) {
    Clear();
    return;
  }
  // Where it stopped; in full when nothing was done, so the colour shows.
  if (percent <= 0) m_taskbar->SetProgressValue(m_window, 100, 100);
  m_taskbar->SetProgressState(m_window, cancelled ? TBPF_PAUSED : TBPF_ERROR);
}

void TaskbarProgress::Clear() {
  // A stopped run's state can outlast its window, so the handle is checked before the button is
  // reset.
  if (m_taskbar != nullptr && m_window != nullptr && ::IsWindow(m_window))
    m_taskbar->SetProgressState(m_window, TBPF_NOPROGRESS);
  Release();
}

void TaskbarProgress::Release() {
  // The interface goes before m_com is reset, since it must not outlive its apartment.
  if (m_taskbar != nullptr) m_taskbar->Release();
  m_taskbar = nullptr;
  m_window = nullptr;
  m_com.reset();
}

}  // namespace karve::win32
