/*
 * Raises the open-file limit before handing control to the Qt program.
 */
#include "app/qt/dizize_dov.h"
#include "platform/file_services.h"

int main(int argc, char** argv) {
  karve::platform::RaiseOpenFileLimit();
  return karve::qt::KarveMain(argc, argv);
}
