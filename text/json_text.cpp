#include "text/json_text.h"

#include <cstdint>

#include "strings/utf.h"

namespace karve::text {
namespace {

// Writes only the low 16 bits, highest hex digit first: 0xDC80 gives d, c, 8, 0.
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
      // DEL is escaped too, though JSON allows it raw.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        AppendEscape(out, static_cast<unsigned char>(c));
      } else {
        out += c;
      }
  }
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      AppendAscii(out, text[i]);
      ++i;
    } else if (const std::size_t n = Utf8SequenceAt(text, i); n != 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      // Here c is 0x80 to 0xFF, giving 0xDC80 to 0xDCFF. Only one byte is skipped, so a valid
      // sequence starting at the next byte is still found.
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
  // wchar_t is 16 bits on Windows, so units copy one to one.
  const std::u16string units(w.begin(), w.end());
  std::string out = "\"";
  for (std::size_t i = 0; i < units.size();) {
    const Utf16Sequence seq = DecodeUtf16At(units, i);
    i += seq.length;
    if (seq.code_point < 0x80) {
      AppendAscii(out, static_cast<char>(seq.code_point));
    } else if (!seq.valid) {
      AppendEscape(out, seq.code_point);
    } else {
      AppendUtf8(out, seq.code_point);
    }
  }
  return out + "\"";
#else
  return JsonString(path.native());
#endif
}

}  // namespace karve::text
