// What went wrong, for front ends that can say more than the message box.
#ifndef KARVE_ENGINE_FAILURE_DETAIL_H_
#define KARVE_ENGINE_FAILURE_DETAIL_H_

#include <filesystem>
#include <string>

namespace karve {

struct FailureDetail {
  int code = 0;                // the system's error code, as in the message
  std::filesystem::path path;  // the file the failed call was about
  std::string what;            // a short account of the cause, may be empty
};

}  // namespace karve

#endif  // KARVE_ENGINE_FAILURE_DETAIL_H_
