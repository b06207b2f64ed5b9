// File names as text, and the line that names a failure's file and cause.
// Two forms of each: bytes for a console (native bytes on POSIX, UTF-8 on
// Windows), UTF-16 for a window.
#ifndef KARVE_TEXT_FILE_NAMES_H_
#define KARVE_TEXT_FILE_NAMES_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace karve::text {

// For a console, and back for a command-line argument: the native bytes on
// POSIX, UTF-8 on Windows.
std::string PathBytes(const std::filesystem::path& path);
std::filesystem::path PathFromBytes(std::string_view bytes);

// For a window, whatever bytes or code units the path holds: on POSIX a name
// that is not UTF-8 gets U+FFFD for each bad byte; nothing throws.
std::u16string PathUtf16(const std::filesystem::path& path);
// The reverse for a path typed, pasted or chosen: on POSIX a lone surrogate
// becomes U+FFFD, where std::filesystem::path would throw; Windows names
// keep it.
std::filesystem::path PathFromUtf16(std::u16string_view text);

// 'name' in single quotes, so that an empty name, spaces, quotes or control
// characters read plainly, the text stays one line and the name can be
// pasted back into a POSIX shell: a quote inside becomes '\'', a control
// character $'\n', $'\t', $'\r' or $'\ooo' between quoted stretches.
// "" -> '', "it's" -> 'it'\''s', "a\nb" -> 'a'$'\n''b'.
std::string QuoteName(std::string_view name);
std::u16string QuoteName(std::u16string_view name);
// QuoteName(PathBytes(path)).
std::string QuotePath(const std::filesystem::path& path);

// "'PATH': CODE_TEXT (WHAT)", WHAT left out when empty, where CODE_TEXT is
// the system's description of the failure's code (platform::ErrorText); the
// command line prefixes "karve-cli: ", the dialog shows it under the
// engine's message.
std::string FailureLine(const std::filesystem::path& path, std::string_view code_text,
                        std::string_view what);
std::u16string FailureLineUtf16(const std::filesystem::path& path, std::string_view code_text,
                                std::string_view what);

}  // namespace karve::text

#endif  // KARVE_TEXT_FILE_NAMES_H_
