/*
 * Turns a filesystem path into text and back, and builds the one-line failure message around it.
 * On POSIX the byte forms are the path's own bytes, while UTF-16 needs a conversion; on Windows it
 * is the other way round. Both failure lines convert the path first, then quote it through one
 * shared template, then append the cause.
 */
#include "text/file_names.h"

#include <cstdio>
#include <type_traits>

#include "strings/utf.h"

namespace karve::text {
namespace {

// One rule for both widths: only ASCII is looked at, so UTF-8 sequences and
// UTF-16 units (surrogates included) pass through as they are.
template <typename Char>
std::basic_string<Char> Quoted(std::basic_string_view<Char> name) {
  // Widens an ASCII literal to Char one character at a time, so the escapes below are written once
  // for both widths.
  const auto ascii = [](const char* text) {
    std::basic_string<Char> out;
    for (; *text != '\0'; ++text) out.push_back(static_cast<Char>(*text));
    return out;
  };
  std::basic_string<Char> out(1, Char('\''));
  for (const Char c : name) {
    // Plain char may be signed: a UTF-8 byte such as 0xC3 would then be negative and pass for a
    // control character below 0x20. As unsigned it is 195 and gets copied.
    const auto unit = static_cast<std::make_unsigned_t<Char>>(c);
    if (c == Char('\'')) {
      out += ascii("'\\''");
    } else if (unit < 0x20 || unit == 0x7f) {
      // Closes the open quote and starts a $'...' stretch. The '' after the escape ends that
      // stretch and reopens plain quoting, so the final quote always has one to close.
      out += ascii("'$'");
      switch (unit) {
        case '\n':
          out += ascii("\\n");
          break;
        case '\t':
          out += ascii("\\t");
          break;
        case '\r':
          out += ascii("\\r");
          break;
        default: {
          char octal[8];
          // Three octal digits, so 0x1b becomes \033.
          std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(unit));
          out += ascii(octal);
        }
      }
      out += ascii("''");
    } else {
      out.push_back(c);
    }
  }
  out.push_back(Char('\''));
  return out;
}

// The system's description of the code, then WHAT in brackets when given.
std::string Cause(std::string_view code_text, std::string_view what) {
  std::string text(code_text);
  if (!what.empty()) {
    text += " (";
    text += what;
    text += ')';
  }
  return text;
}

}  // namespace

std::string PathBytes(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.native();
#endif
}

std::filesystem::path PathFromBytes(std::string_view bytes) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
#else
  return std::filesystem::path(bytes);
#endif
}

std::u16string PathUtf16(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  return std::u16string(native.begin(), native.end());
#else
  return Utf8ToUtf16(path.native());
#endif
}

std::filesystem::path PathFromUtf16(std::u16string_view text) {
#ifdef _WIN32
  // Windows names are UTF-16 as they stand, lone surrogates and all.
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
  return std::filesystem::path(Utf16ToUtf8(text));
#endif
}

std::string QuoteName(std::string_view name) { return Quoted(name); }
std::u16string QuoteName(std::u16string_view name) { return Quoted(name); }

std::string QuotePath(const std::filesystem::path& path) { return QuoteName(PathBytes(path)); }

std::string FailureLine(const std::filesystem::path& path, std::string_view code_text,
                        std::string_view what) {
  return QuotePath(path) + ": " + Cause(code_text, what);
}

std::u16string FailureLineUtf16(const std::filesystem::path& path, std::string_view code_text,
                                std::string_view what) {
  // The cause is joined as UTF-8 and converted whole; the name is quoted when already UTF-16.
  return QuoteName(PathUtf16(path)) + u": " + Utf8ToUtf16(Cause(code_text, what));
}

}  // namespace karve::text
