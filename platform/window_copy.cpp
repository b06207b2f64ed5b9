#include "platform/window_copy.h"

#include <algorithm>

namespace karve::platform {
namespace {

// Read chunk for the sink: small enough to stay in the cache while it
// is hashed, large enough that the calls cost nothing next to the bytes.
constexpr std::size_t kReadChunk = std::size_t{1} << 20;

// A failed copy of the services as a window's fault. CopyBetweenViews never
// answers kRefused; were it to, the window would still count as failed,
// never as done.
WindowResult FaultOf(CopyResult r) {
  return r == CopyResult::kSourceFault ? WindowResult::kSourceFault
                                       : WindowResult::kDestinationFault;
}

}  // namespace

WindowCopy::WindowCopy(FileServices& fs, FileHandle from, FileHandle to)
    : fs_(fs), from_(from), to_(to), from_map_(fs), to_map_(fs) {}

WindowCopy::~WindowCopy() = default;

WindowResult WindowCopy::Copy(std::uint64_t from_offset, std::uint64_t to_offset,
                              std::uint64_t length, ByteSink* sink) {
  if (length == 0) return WindowResult::kDone;
  if (!views_) {
    const CopyResult r = fs_.KernelCopy(from_, from_offset, to_, to_offset, length);
    if (r == CopyResult::kOk)
      return sink == nullptr ? WindowResult::kDone : ReadSource(from_offset, length, sink);
    if (r != CopyResult::kRefused) return FaultOf(r);
    views_ = true;  // for this window and every later one
  }
  return CopyThroughViews(from_offset, to_offset, length, sink);
}

WindowResult WindowCopy::ReadSource(std::uint64_t from_offset, std::uint64_t length,
                                    ByteSink* sink) {
  // One buffer per thread for every copy it makes: a run makes a copy per
  // part, and a fresh megabyte each time would be mapped and faulted anew.
  thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[kReadChunk]);
  for (std::uint64_t at = 0; at < length;) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, kReadChunk));
    if (!fs_.ReadAt(from_, from_offset + at, buffer.get(), chunk))
      return WindowResult::kSourceFault;
    sink->Update(buffer.get(), chunk);
    at += chunk;
  }
  return WindowResult::kDone;
}

WindowResult WindowCopy::CopyThroughViews(std::uint64_t from_offset, std::uint64_t to_offset,
                                          std::uint64_t length, ByteSink* sink) {
  // Made once the first view is needed: the destination has its length by then.
  if (!from_map_.valid()) {
    from_map_ = ScopedMapping(fs_, fs_.CreateMapping(from_, MapAccess::kRead));
    if (!from_map_.valid()) return WindowResult::kSourceFault;
  }
  if (!to_map_.valid()) {
    to_map_ = ScopedMapping(fs_, fs_.CreateMapping(to_, MapAccess::kReadWrite));
    if (!to_map_.valid()) return WindowResult::kDestinationFault;
  }
  ScopedView from(fs_, fs_.MapView(from_map_.get(), from_offset, length));
  if (!from.valid()) return WindowResult::kSourceFault;
  ScopedView to(fs_, fs_.MapView(to_map_.get(), to_offset, length));
  if (!to.valid()) return WindowResult::kDestinationFault;
  const auto bytes = static_cast<std::size_t>(length);
  const CopyResult r = fs_.CopyBetweenViews(to.data(), from.data(), bytes);
  if (r != CopyResult::kOk) return FaultOf(r);
  // The bytes were just written through this view: no page can fault here.
  if (sink != nullptr) sink->Update(to.data(), bytes);
  fs_.FlushView(to.get());
  return WindowResult::kDone;
}

}  // namespace karve::platform
