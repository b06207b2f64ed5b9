#include "engine/io/progress_count.h"

namespace karve {

Status CancelledStatus(const std::filesystem::path& path) {
  return Status::Failure(platform::ErrorCancelled(), path, "stopped on request");
}

}  // namespace karve
