/*
 * Raises the open-file limit before KarveMain runs and returns its result.
 */
#include "app/win32/dizize_dov.h"
#include "platform/file_services.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  karve::platform::RaiseOpenFileLimit();
  return karve::win32::KarveMain(instance);
}
