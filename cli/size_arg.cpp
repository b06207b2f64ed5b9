#include "cli/size_arg.h"

#include <charconv>
#include <limits>

namespace karve::cli {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The multiplier a unit suffix stands for; 0 when it is no unit of ours.
std::uint64_t UnitFactor(std::string_view suffix) {
  if (suffix.empty()) return 1;
  // "ib" after the letter is optional; a lone "b" or "KB" is refused, since
  // other tools read those as 512 bytes or as powers of ten.
  if (suffix.size() != 1 &&
      !(suffix.size() == 3 && Lower(suffix[1]) == 'i' && Lower(suffix[2]) == 'b'))
    return 0;
  switch (Lower(suffix[0])) {
    case 'k':
      return std::uint64_t{1} << 10;
    case 'm':
      return std::uint64_t{1} << 20;
    case 'g':
      return std::uint64_t{1} << 30;
    case 't':
      return std::uint64_t{1} << 40;
    default:
      return 0;
  }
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
