/*
 * Converts by walking the input: a decoder reads one sequence at an index and reports its length,
 * an encoder appends the code point, and the loop advances by that length. The length is at least
 * 1 even for malformed input, so the loops end. The decoders read s[i] unchecked, so `i` must be
 * below the size.
 */
#include "strings/utf.h"

#include <cstdint>

namespace karve {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600 here: its top bits 0x3D give 0xD83D, its low ten bits 0x200 give
    // 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

}  // namespace

Utf8Sequence DecodeUtf8At(std::string_view s, std::size_t i) {
  const auto lead = static_cast<std::uint8_t>(s[i]);
  std::size_t extra = 0;
  char32_t cp = 0;
  // The smallest code point that needs this many bytes; C0 80 decodes to 0, below 0x80, so it is
  // overlong.
  char32_t min = 0;
  if (lead < 0x80) {
    return {lead, 1, true};
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t j = i + 1;
  for (; j < s.size() && j <= i + extra; ++j) {
    const auto c = static_cast<std::uint8_t>(s[j]);
    // The byte that breaks the sequence is not consumed: E2 82 41 yields length 2, and 41 is
    // decoded next.
    if ((c & 0xC0) != 0x80) break;
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool valid =
      j == i + 1 + extra && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
  return {valid ? cp : kReplacement, j - i, valid};
}

std::size_t Utf8SequenceAt(std::string_view s, std::size_t i) {
  const Utf8Sequence seq = DecodeUtf8At(s, i);
  return seq.valid ? seq.length : 0;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // Enough for any input, as no sequence yields more units than it has bytes.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const Utf8Sequence seq = DecodeUtf8At(in, i);
    AppendUtf16(out, seq.code_point);
    i += seq.length;
  }
  return out;
}

Utf16Sequence DecodeUtf16At(std::u16string_view s, std::size_t i) {
  const char32_t unit = s[i];
  if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
      s[i + 1] <= 0xDFFF)
    return {0x10000 + ((unit - 0xD800) << 10) + (s[i + 1] - 0xDC00), 2, true};
  return {unit, 1, !(unit >= 0xD800 && unit <= 0xDFFF)};
}

std::string Utf16ToUtf8(std::u16string_view in) {
  std::string out;
  // Only a starting size: one unit can become three bytes.
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const Utf16Sequence seq = DecodeUtf16At(in, i);
    // Encoding a lone surrogate as it stands would give bytes that DecodeUtf8At rejects.
    AppendUtf8(out, seq.valid ? seq.code_point : kReplacement);
    i += seq.length;
  }
  return out;
}

}  // namespace karve
