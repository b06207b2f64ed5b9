/*
 * Formats byte counts as short text; a rate is first clamped to a whole count, then takes the same
 * path.
 */
#include "text/sizes.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace karve::text {

std::string ByteSize(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  long double value = static_cast<long double>(bytes) / 1024;
  std::size_t unit = 0;
  // Compares rounded tenths, the same figure printed below: 1048575 bytes is about 1023.999 KiB,
  // which rounds to 10240 tenths and so moves on to 1.0 MiB.
  while (unit + 1 < std::size(kUnits) && std::llroundl(value * 10) >= 10240) {
    value /= 1024;
    ++unit;
  }
  const long long tenths = std::llroundl(value * 10);
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + ' ' + kUnits[unit];
}

std::string ByteRate(double bytes_per_second) {
  // Held within what a byte count can say; NaN and below zero read as none.
  constexpr long double kPastMax = 18446744073709551616.0L;  // 2^64
  const long double rounded = std::roundl(static_cast<long double>(bytes_per_second));
  std::uint64_t bytes = 0;
  // Tested before the cast, which is undefined from 2^64 up; NaN fails both comparisons and leaves
  // 0.
  if (rounded >= kPastMax)
    bytes = std::numeric_limits<std::uint64_t>::max();
  else if (rounded > 0)
    bytes = static_cast<std::uint64_t>(rounded);
  return ByteSize(bytes) + "/s";
}

}  // namespace karve::text
