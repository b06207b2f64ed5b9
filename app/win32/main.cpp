#include "app/win32/dizize_dov.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  return karve::win32::KarveMain(instance);
}
