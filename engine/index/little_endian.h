// The byte order of everything Karve stores: little-endian, whatever the
// machine's own.
#ifndef KARVE_ENGINE_INDEX_LITTLE_ENDIAN_H_
#define KARVE_ENGINE_INDEX_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>

namespace karve {

// Shifts work on values, not memory layout, so the bytes come out alike on any machine and the
// pointers need no alignment; the caller guarantees 8 or 4 bytes.
inline void PutLe64(std::byte* out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}

inline std::uint64_t GetLe64(const std::byte* in) {
  std::uint64_t v = 0;
  // Starts at the most significant byte, so in[0] lands lowest: 18 00 .. 00 (hex) gives 24.
  for (int i = 7; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint64_t>(in[i]);
  return v;
}

inline void PutLe32(std::byte* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xff);
}

inline std::uint32_t GetLe32(const std::byte* in) {
  std::uint32_t v = 0;
  // Bytes 02 01 00 00 give 0x102, or 258.
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::to_integer<std::uint32_t>(in[i]);
  return v;
}

}  // namespace karve

#endif  // KARVE_ENGINE_INDEX_LITTLE_ENDIAN_H_
