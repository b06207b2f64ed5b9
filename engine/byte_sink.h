// What takes a file's bytes in order as they are copied or read: a hash,
// the recovery coder, a check. Every engine folder hands bytes to one.
#ifndef KARVE_ENGINE_BYTE_SINK_H_
#define KARVE_ENGINE_BYTE_SINK_H_

#include <cstddef>

namespace karve {

// Receives bytes in file order: each window copied, each chunk read.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Update(const std::byte* data, std::size_t length) = 0;
};

}  // namespace karve

#endif  // KARVE_ENGINE_BYTE_SINK_H_
