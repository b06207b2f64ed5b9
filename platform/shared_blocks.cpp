// Comparing where two files' bytes sit on the disk: the same on every system.
#include <algorithm>

#include "platform/file_services.h"

namespace karve::platform {

bool SameDiskBytes(const std::vector<Extent>& from, std::uint64_t from_offset,
                   const std::vector<Extent>& to, std::uint64_t to_offset, std::uint64_t length) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (std::uint64_t done = 0; done < length;) {
    const std::uint64_t a = from_offset + done;
    const std::uint64_t b = to_offset + done;
    while (i < from.size() && from[i].logical + from[i].length <= a) ++i;
    while (j < to.size() && to[j].logical + to[j].length <= b) ++j;
    if (i == from.size() || j == to.size()) return false;
    const Extent& f = from[i];
    const Extent& t = to[j];
    if (f.logical > a || t.logical > b) return false;  // a hole
    if (f.physical + (a - f.logical) != t.physical + (b - t.logical)) return false;
    // Up to where the first of the two runs ends.
    done += std::min({f.logical + f.length - a, t.logical + t.length - b, length - done});
  }
  return true;
}

}  // namespace karve::platform
