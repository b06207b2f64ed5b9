#include "engine/io/window_copy.h"

#include <algorithm>

#include "engine/index/split_plan.h"
#include "engine/io/read_back.h"
#include "engine/io/read_range.h"
#include "engine/io/unbuffered_writes.h"

namespace karve {

static_assert(UnbufferedWrites::kBufferSize == MAP_WINDOW_SIZE);

WindowCopy::WindowCopy(platform::FileServices& fs, platform::FileHandle from,
                       platform::FileHandle to, ReadBack* read_back, std::uint64_t tag,
                       bool from_outlives)
    : fs_(fs),
      from_(from),
      to_(to),
      read_back_(read_back),
      tag_(tag),
      from_outlives_(from_outlives),
      from_map_(fs),
      to_map_(fs) {}

WindowCopy::~WindowCopy() {
  // The caller may close `from` next. A failure is the caller's to see.
  if (from_jobs_ != 0) read_back_->Wait(from_jobs_);
}

// A failed copy of the services as a window's fault, with this thread's code.
// CopyBetweenViews never answers kRefused; were it to, the window would still
// count as failed, never as done.
WindowResult WindowCopy::Failed(platform::CopyResult r) {
  error_ = fs_.LastError();
  if (error_ == 0) error_ = platform::ErrorIo();
  return r == platform::CopyResult::kSourceFault ? WindowResult::kSourceFault
                                                 : WindowResult::kDestinationFault;
}

WindowResult WindowCopy::Copy(std::uint64_t from_offset, std::uint64_t to_offset,
                              std::uint64_t length, ByteSink* sink) {
  if (length == 0) return WindowResult::kDone;
  if (unbuffered_ != nullptr) {
    switch (unbuffered_->Copy(from_, from_offset, to_, to_offset, length, alignment_, file_end_,
                              sink, tag_)) {
      case platform::CopyResult::kOk:
        return WindowResult::kDone;
      case platform::CopyResult::kDestinationFault:
        error_ = unbuffered_->error();
        return WindowResult::kDestinationFault;
      default:
        return Failed(platform::CopyResult::kSourceFault);
    }
  }
  if (!views_) {
    const platform::CopyResult r = fs_.KernelCopy(from_, from_offset, to_, to_offset, length);
    if (r != platform::CopyResult::kRefused) {
      if (r != platform::CopyResult::kOk) return Failed(r);
      if (sink == nullptr) return WindowResult::kDone;
      if (read_back_ != nullptr) {
        // A read-back that failed fails the run at the next window, not later.
        if (const ReadBack::Failure f = read_back_->failure(); f.code != 0) {
          error_ = f.code;
          return WindowResult::kDestinationFault;
        }
        // Proven here only to choose where to read: the reading thread proves
        // it again after each read, and falls back to the destination.
        if (may_share_) {
          const platform::SharedBlocks shared =
              assume_shared_
                  ? platform::SharedBlocks::kProven
                  : fs_.ProveSharedBlocks(from_, from_offset, to_, to_offset, length, false);
          may_share_ = shared != platform::SharedBlocks::kNever;
          if (shared == platform::SharedBlocks::kProven) {
            read_back_->ReadShared(to_, to_offset, length, from_, from_offset, sink, tag_);
            ++shared_windows_;
            if (!from_outlives_) from_jobs_ = read_back_->queued();
            return WindowResult::kDone;
          }
        }
        read_back_->Read(to_, to_offset, length, sink, tag_);
        return WindowResult::kDone;
      }
      return ReadDestination(to_offset, length, sink);
    }
    views_ = true;
  }
  return CopyThroughViews(from_offset, to_offset, length, sink);
}

WindowResult WindowCopy::ReadDestination(std::uint64_t to_offset, std::uint64_t length,
                                         ByteSink* sink) {
  // One buffer per thread for every copy it makes: a run makes a copy per
  // part, and a fresh megabyte each time would be mapped and faulted anew.
  thread_local const std::unique_ptr<std::byte[]> buffer(new std::byte[kReadChunk]);
  if (!ReadRangeInto(fs_, to_, to_offset, length, sink, {buffer.get(), kReadChunk}))
    return Failed(platform::CopyResult::kDestinationFault);
  return WindowResult::kDone;
}

WindowResult WindowCopy::CopyThroughViews(std::uint64_t from_offset, std::uint64_t to_offset,
                                          std::uint64_t length, ByteSink* sink) {
  // Made once the first view is needed: the destination has its length by then.
  if (!from_map_.valid()) {
    from_map_ = platform::ScopedMapping(fs_, fs_.CreateMapping(from_, platform::MapAccess::kRead));
    if (!from_map_.valid()) return Failed(platform::CopyResult::kSourceFault);
  }
  if (!to_map_.valid()) {
    to_map_ = platform::ScopedMapping(fs_, fs_.CreateMapping(to_, platform::MapAccess::kReadWrite));
    if (!to_map_.valid()) return Failed(platform::CopyResult::kDestinationFault);
  }
  // The sink is handed bytes on this thread now: what the reading thread
  // still has of earlier copies goes first.
  if (read_back_ != nullptr && sink != nullptr) {
    if (const ReadBack::Failure f = read_back_->WaitAll(); f.code != 0) {
      error_ = f.code;
      return WindowResult::kDestinationFault;
    }
  }
  // A view starts at its offset rounded down to the granularity: where
  // either side starts off it, the window is cut so that neither view maps
  // more than MAP_WINDOW_SIZE; the rest (less than one granule) follows.
  const std::uint64_t g = platform::MapGranularity();
  const std::uint64_t skew = std::max(from_offset % g, to_offset % g);
  std::uint64_t first = length;
  if (skew + length > MAP_WINDOW_SIZE) first = MAP_WINDOW_SIZE - skew;
  if (const WindowResult r = ViewPair(from_offset, to_offset, first, sink);
      r != WindowResult::kDone)
    return r;
  if (first == length) return WindowResult::kDone;
  return ViewPair(from_offset + first, to_offset + first, length - first, sink);
}

WindowResult WindowCopy::ViewPair(std::uint64_t from_offset, std::uint64_t to_offset,
                                  std::uint64_t length, ByteSink* sink) {
  platform::ScopedView from(fs_, fs_.MapView(from_map_.get(), from_offset, length));
  if (!from.valid()) return Failed(platform::CopyResult::kSourceFault);
  platform::ScopedView to(fs_, fs_.MapView(to_map_.get(), to_offset, length));
  if (!to.valid()) return Failed(platform::CopyResult::kDestinationFault);
  const auto bytes = static_cast<std::size_t>(length);
  const platform::CopyResult r = fs_.CopyBetweenViews(to.data(), from.data(), bytes);
  if (r != platform::CopyResult::kOk) return Failed(r);
  // The bytes were just written through this view: no page can fault here.
  if (sink != nullptr) sink->Update(to.data(), bytes);
  fs_.FlushView(to.get());
  return WindowResult::kDone;
}

}  // namespace karve
