/*
 * Makes path names fit for messages: Quote hands a path's bytes from PathText to QuoteText, which
 * copies them one by one and escapes those that would break the quoting.
 */
#include "cli/quote.h"

#include <cstdio>

namespace karve::cli {

std::string PathText(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

std::string QuoteText(std::string_view name) {
  std::string out = "'";
  for (const char c : name) {
    // Unsigned, or where char is signed the bytes of UTF-8 text would be negative and pass for
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      out += "'\\''";
    } else if (byte < 0x20 || byte == 0x7f) {
      // The open quote must close first, since $'...' has no meaning inside single quotes.
      out += "'$'";
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: {
          char octal[8];
          std::snprintf(octal, sizeof octal, "\\%03o", byte);
          out += octal;
        }
      }
      out += "''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string Quote(const std::filesystem::path& path) { return QuoteText(PathText(path)); }

}  // namespace karve::cli
