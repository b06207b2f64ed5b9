// UTF-8 and UTF-16, the one place every layer converts between them: paths
// are UTF-8 on POSIX and UTF-16 on Windows, and the dialog's texts UTF-16.
// Nothing here fails: malformed input becomes U+FFFD.
#ifndef KARVE_STRINGS_UTF_H_
#define KARVE_STRINGS_UTF_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace karve {

// Length in bytes of the valid UTF-8 sequence starting at s[i], or 0 when
// none starts there (overlong forms, surrogates and values past U+10FFFF are
// not valid).
std::size_t Utf8SequenceAt(std::string_view s, std::size_t i);

// Each malformed sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Each lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace karve

#endif  // KARVE_STRINGS_UTF_H_
