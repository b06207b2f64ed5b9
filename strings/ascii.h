// ASCII letter case, the only case Karve's own names and words have. Letters
// past ASCII and the locale play no part (no "I" folding to a dotless "i"),
// and one template serves char, wchar_t and char16_t names alike.
#ifndef KARVE_STRINGS_ASCII_H_
#define KARVE_STRINGS_ASCII_H_

#include <string>
#include <string_view>
#include <type_traits>

namespace karve {

template <class Char>
constexpr Char AsciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

template <class Char>
constexpr Char AsciiUpper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

template <class Char>
std::basic_string<Char> AsciiUpperString(std::basic_string<Char> s) {
  for (Char& c : s) c = AsciiUpper(c);
  return s;
}

// Whether `a` and `b` are the same but for the case of ASCII letters. The
// second takes whatever converts to the first's view (a string, a literal).
template <class Char>
constexpr bool AsciiEqualAnyCase(std::basic_string_view<Char> a,
                                 std::type_identity_t<std::basic_string_view<Char>> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

template <class Char>
constexpr bool AsciiEndsWithAnyCase(std::basic_string_view<Char> s,
                                    std::type_identity_t<std::basic_string_view<Char>> suffix) {
  return s.size() >= suffix.size() && AsciiEqualAnyCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace karve

#endif  // KARVE_STRINGS_ASCII_H_
