/*
 * Pairs CoUninitialize only with a CoInitializeEx that succeeded, S_FALSE included, on the same
 * thread.
 */
#include "app/win32/com_apartment.h"

#include <objbase.h>

namespace karve::win32 {

ComApartment::ComApartment()
    : m_ok(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}

ComApartment::~ComApartment() {
  if (m_ok) ::CoUninitialize();
}

}  // namespace karve::win32
