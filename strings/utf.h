// UTF-8 and UTF-16, the one place every layer converts between them: paths
// are UTF-8 on POSIX and UTF-16 on Windows, and the dialog's texts UTF-16.
// Nothing here fails: malformed input becomes U+FFFD.
#ifndef KARVE_STRINGS_UTF_H_
#define KARVE_STRINGS_UTF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace karve {

// The UTF-8 sequence read at s[i], the one decoder every reader uses.
// `length` runs from the lead byte over the continuation bytes it calls for,
// stopping early at the end or at any other byte (1 for a byte no sequence
// starts with), so that each malformed sequence is read as one. `valid` is
// false for those and for overlong forms, surrogates and values past
// U+10FFFF; `code_point` is then U+FFFD.
struct Utf8Sequence {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf8Sequence DecodeUtf8At(std::string_view s, std::size_t i);

// Length in bytes of the valid UTF-8 sequence starting at s[i], or 0 when
// none starts there.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i);

// The UTF-16 character at s[i]: a pair (`length` 2) or one unit. A lone
// surrogate is not `valid`, and its `code_point` is the unit itself, for
// callers that show it rather than replace it.
struct Utf16Sequence {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
Utf16Sequence DecodeUtf16At(std::u16string_view s, std::size_t i);

// `cp` (at most U+10FFFF) encoded as UTF-8 at the end of `out`.
void AppendUtf8(std::string& out, char32_t cp);

// Each malformed sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Each lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace karve

#endif  // KARVE_STRINGS_UTF_H_
