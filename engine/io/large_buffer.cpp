#include "engine/io/large_buffer.h"

#include <new>

#include "platform/file_services.h"

namespace karve {
namespace {

// A huge page's size on x86-64 and most others: a buffer of at least one
// starts on one, so the system can back it with huge pages from its start.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

static_assert(LargeBuffer::kAlignment >= platform::kMaxUnbufferedAlignment);

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size)
    : size_(size), alignment_(size >= kHugePage ? kHugePage : kAlignment) {
  if (size == 0) return;
  data_ = static_cast<std::byte*>(::operator new[](size, std::align_val_t{alignment_}));
  platform::AdviseHugePages(data_, size);
}

LargeBuffer::~LargeBuffer() {
  if (data_ != nullptr) ::operator delete[](data_, std::align_val_t{alignment_});
}

}  // namespace karve
