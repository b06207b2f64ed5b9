#include "cli/size_arg.h"

#include <charconv>
#include <limits>

namespace karve::cli {
namespace {

// The multiplier a unit suffix stands for; 0 when it is no unit of ours.
// The letters and their cases are those GNU split -b takes: K or k, M or m,
// G, T; then nothing or "iB" for powers of 1024, "B" for powers of 1000.
std::uint64_t UnitFactor(std::string_view suffix) {
  if (suffix.empty()) return 1;
  int power = 0;
  switch (suffix[0]) {
    case 'K':
    case 'k':
      power = 1;
      break;
    case 'M':
    case 'm':
      power = 2;
      break;
    case 'G':
      power = 3;
      break;
    case 'T':
      power = 4;
      break;
    default:
      return 0;
  }
  const std::string_view rest = suffix.substr(1);
  std::uint64_t base = 0;
  if (rest.empty() || rest == "iB")
    base = 1024;
  else if (rest == "B")
    base = 1000;
  else
    return 0;
  std::uint64_t factor = 1;
  for (int i = 0; i < power; ++i) factor *= base;
  return factor;
}

}  // namespace

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  // from_chars takes no sign or space for unsigned types, so a leading digit
  // is all that must be checked by hand.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc()) return std::nullopt;  // out of range
  const std::uint64_t factor = UnitFactor(text.substr(static_cast<std::size_t>(end - text.data())));
  if (factor == 0) return std::nullopt;
  if (number > std::numeric_limits<std::uint64_t>::max() / factor) return std::nullopt;
  return number * factor;
}

}  // namespace karve::cli
