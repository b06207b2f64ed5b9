// Block sizes as people type them on a command line.
#ifndef KARVE_CLI_SIZE_ARG_H_
#define KARVE_CLI_SIZE_ARG_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace karve::cli {

// Plain bytes ("1048576") or a whole number with a binary unit: K, M, G or T,
// optionally followed by "iB" ("64KiB"), in any case ("64k", "2mib"). Nothing
// else is a size: empty text, signs, spaces, fractions, other suffixes and
// values past 2^64 - 1 give nullopt.
std::optional<std::uint64_t> ParseSize(std::string_view text);

}  // namespace karve::cli

#endif  // KARVE_CLI_SIZE_ARG_H_
