/*
 * Words a stopped run as a kCancelled Status about a path.
 */
#include "engine/io/progress_count.h"

namespace karve {

Status CancelledStatus(const std::filesystem::path& path) {
  return Status::Named(StatusKind::kCancelled, path, "stopped on request");
}

}  // namespace karve
