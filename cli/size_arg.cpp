#include "cli/size_arg.h"

#include <charconv>
#include <limits>

#include "strings/ascii.h"

namespace karve::cli {
namespace {

// The multiplier a unit suffix stands for; 0 when it is no unit of ours.
// Every form GNU split -b takes for K, M, G and T means what it means there:
// nothing or "iB" for powers of 1024, "B" for powers of 1000. Karve always
// took the binary forms in any case ("2g", "2TIB"), and scripts may rely on
// that, so those stay; a lower-case "b" alone stays refused (bits, or 512).
std::uint64_t UnitFactor(std::string_view suffix) {
  if (suffix.empty()) return 1;
  int power = 0;
  switch (AsciiLower(suffix[0])) {
    case 'k':
      power = 1;
      break;
    case 'm':
      power = 2;
      break;
    case 'g':
      power = 3;
      break;
    case 't':
      power = 4;
      break;
    default:
      return 0;
  }
  const std::string_view rest = suffix.substr(1);
  std::uint64_t base = 0;
  if (rest.empty() ||
      (rest.size() == 2 && AsciiLower(rest[0]) == 'i' && AsciiLower(rest[1]) == 'b'))
    base = 1024;
  else if (rest == "B" && suffix[0] != 'g' && suffix[0] != 't')  // as split: no "gB"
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
