// Block sizes as people type them on a command line.
#ifndef KARVE_CLI_SIZE_ARG_H_
#define KARVE_CLI_SIZE_ARG_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace karve::cli {

// Plain bytes ("1048576") or a whole number with a unit, as GNU split -b
// reads them: K, M, G, T or KiB, MiB, GiB, TiB are powers of 1024, KB, MB,
// GB, TB powers of 1000; K and M may also be written k and m ("64k",
// "700mB"). Nothing else is a size: empty text, signs, spaces, fractions,
// other suffixes or cases ("1g", "1Kb", "1KIB") and values past 2^64 - 1
// give nullopt.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace karve::cli

#endif  // KARVE_CLI_SIZE_ARG_H_
