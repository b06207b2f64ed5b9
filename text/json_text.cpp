/*
 * Writes text or a path as a quoted JSON string, even when the input is not valid Unicode. ASCII
 * goes through one escaping step, longer UTF-8 sequences are copied only after a full check, and a
 * byte that fails it becomes a lone-surrogate escape. A POSIX path takes that same byte route; a
 * Windows path is encoded from UTF-16 to UTF-8 here.
 */
#include "text/json_text.h"

#include <cstdint>

namespace karve::text {
namespace {

void AppendEscape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// One ASCII character, escaped where JSON requires it.
void AppendAscii(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        AppendEscape(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
  }
}

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t ValidSequence(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t length = 0;
  std::uint32_t min = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upward lies past U+10FFFF, so none of
  // them counts as a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  // The mask keeps the lead's payload bits, 0x0F for length 3: E2 82 AC gives 0x2, then 0x82, then
  // 0x20AC.
  std::uint32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Turns down overlong forms (E0 80 80), values past the last code point (F4 90 80 80) and
  // encoded surrogates (ED A0 80).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendAscii(out, text[i]);
      ++i;
    } else if (const std::size_t n = ValidSequence(text.substr(i)); n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      AppendEscape(out, 0xDC00 + c);
      ++i;
    }
  }
  return out + "\"";
}

std::string JsonPath(const std::filesystem::path& path) {
#ifdef _WIN32
  // UTF-16: pairs become UTF-8, a lone surrogate its own escape.
  const std::wstring& w = path.native();
  std::string out = "\"";
  for (std::size_t i = 0; i < w.size(); ++i) {
    std::uint32_t u = static_cast<std::uint16_t>(w[i]);
    if (u < 0x80) {
      AppendAscii(out, static_cast<char>(u));
      continue;
    }
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size() &&
        static_cast<std::uint16_t>(w[i + 1]) >= 0xDC00 &&
        static_cast<std::uint16_t>(w[i + 1]) <= 0xDFFF) {
      // ++i consumes the low half too, or the next round would escape it as a lone surrogate. D83D
      // DE00 gives 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (static_cast<std::uint16_t>(w[++i]) - 0xDC00);
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendEscape(out, u);
      continue;
    }
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out + "\"";
#else
  return JsonString(path.native());
#endif
}

}  // namespace karve::text
