// JSON strings for karve-cli's --json output. File names are bytes on POSIX
// and UTF-16 on Windows, and neither need be valid Unicode: a byte that is
// not part of a valid UTF-8 sequence, or a lone UTF-16 surrogate, is written
// as the escape of a lone surrogate, U+DC00 + the byte ("\udc80" for 0x80)
// or the surrogate itself. Valid names come out as plain UTF-8.
#ifndef KARVE_TEXT_JSON_TEXT_H_
#define KARVE_TEXT_JSON_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace karve::text {

// `text` (UTF-8, invalid bytes escaped as above) as a quoted JSON string.
std::string JsonString(std::string_view text);
// The path's native form as a quoted JSON string.
std::string JsonPath(const std::filesystem::path& path);

}  // namespace karve::text

#endif  // KARVE_TEXT_JSON_TEXT_H_
