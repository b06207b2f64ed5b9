// File names in messages, quoted so that an empty name, spaces, quotes or
// control characters read plainly and can be pasted back into a shell.
#ifndef KARVE_CLI_QUOTE_H_
#define KARVE_CLI_QUOTE_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace karve::cli {

// The path as bytes for the console: the native bytes on POSIX, UTF-8 on
// Windows.
std::string PathText(const std::filesystem::path& path);

// 'name' in single quotes; a single quote inside becomes '\'' and a control
// character $'\n' or $'\ooo' between quoted stretches, as a POSIX shell reads
// them: "" -> '', "it's" -> 'it'\''s', "a\nb" -> 'a'$'\n''b'.
std::string QuoteText(std::string_view name);
std::string Quote(const std::filesystem::path& path);

}  // namespace karve::cli

#endif  // KARVE_CLI_QUOTE_H_
