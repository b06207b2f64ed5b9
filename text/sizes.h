// Byte sizes and rates as both front ends show them.
#ifndef KARVE_TEXT_SIZES_H_
#define KARVE_TEXT_SIZES_H_

#include <cstdint>
#include <string>

namespace karve::text {

// "512 B", "1.0 KiB", "120.0 MiB", "16.0 EiB": whole bytes below 1 KiB, then
// binary units with one decimal, the next unit once the rounded figure would
// read 1024.0 (1048575 bytes is "1.0 MiB", not "1024.0 KiB").
std::string ByteSize(std::uint64_t bytes);
// "0 B/s", "85.3 MiB/s": the rate rounded to whole bytes, then as ByteSize.
std::string ByteRate(double bytes_per_second);

}  // namespace karve::text

#endif  // KARVE_TEXT_SIZES_H_
