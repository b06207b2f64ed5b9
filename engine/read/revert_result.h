// What a revert did, for the front end to say.
#ifndef KARVE_ENGINE_READ_REVERT_RESULT_H_
#define KARVE_ENGINE_READ_REVERT_RESULT_H_

#include <cstdint>
#include <vector>

namespace karve {

struct RevertResult {
  std::vector<std::int32_t> rebuilt;  // parts rebuilt from the recovery files, in order
};

}  // namespace karve

#endif  // KARVE_ENGINE_READ_REVERT_RESULT_H_
