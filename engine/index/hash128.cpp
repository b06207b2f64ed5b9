#include "engine/index/hash128.h"

#if defined(KARVE_XXHASH_LIBRARY)
// The system's library: on x86 its dispatch picks the widest vector unit
// the processor has (AVX2 where there is one) at run time. The state's
// layout is needed to hold one inline, and is that of the same version.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
#include <xxh_x86dispatch.h>
#endif
#else
// Header-only where there is no library to link (the cross build).
#define XXH_INLINE_ALL
#include <xxhash.h>
#endif

namespace karve {

struct Hasher::State {
  XXH3_state_t xxh;
};

Hasher::Hasher() : state_(std::make_unique<State>()) { Reset(); }
Hasher::~Hasher() = default;

void Hasher::Reset() { XXH3_128bits_reset(&state_->xxh); }

void Hasher::Update(const std::byte* data, std::size_t length) {
  XXH3_128bits_update(&state_->xxh, data, length);
}

Hash128 Hasher::Digest() const {
  const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
  return {h.high64, h.low64};
}

Hash128 HashBytes(const std::byte* data, std::size_t length) {
  const XXH128_hash_t h = XXH3_128bits(data, length);
  return {h.high64, h.low64};
}

std::array<std::byte, 16> Hash128::Bytes() const {
  std::array<std::byte, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::byte>((high >> (56 - 8 * i)) & 0xff);
    out[8 + i] = static_cast<std::byte>((low >> (56 - 8 * i)) & 0xff);
  }
  return out;
}

Hash128 Hash128::FromBytes(const std::byte* bytes) {
  Hash128 h;
  for (int i = 0; i < 8; ++i) {
    h.high = (h.high << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    h.low = (h.low << 8) | std::to_integer<std::uint64_t>(bytes[8 + i]);
  }
  return h;
}

std::string Hash128::ToHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::byte b : Bytes()) {
    text += kDigits[std::to_integer<int>(b) >> 4];
    text += kDigits[std::to_integer<int>(b) & 0xf];
  }
  return text;
}

}  // namespace karve
