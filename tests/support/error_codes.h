// The codes each system gives for the causes the tests provoke. The engine
// passes the system's code through untouched, so the tests name the cause and
// each system supplies its number.
#ifndef KARVE_TESTS_SUPPORT_ERROR_CODES_H_
#define KARVE_TESTS_SUPPORT_ERROR_CODES_H_

#ifndef _WIN32
#include <cerrno>
#endif

namespace karve::testing::codes {

#ifdef _WIN32
inline constexpr int kNoSuchFile = 2;      // ERROR_FILE_NOT_FOUND
inline constexpr int kNoSuchFolder = 3;    // ERROR_PATH_NOT_FOUND: a folder on the way is missing
inline constexpr int kEmptyPath = 3;       // ERROR_PATH_NOT_FOUND
inline constexpr int kIsAFolder = 5;       // ERROR_ACCESS_DENIED: a folder opened as a file
inline constexpr int kViewPastTheEnd = 5;  // ERROR_ACCESS_DENIED from MapViewOfFile
inline constexpr int kViewBeyondTheEnd = 87;  // ERROR_INVALID_PARAMETER: it would start there
#else
inline constexpr int kNoSuchFile = ENOENT;
inline constexpr int kNoSuchFolder = ENOENT;
inline constexpr int kEmptyPath = ENOENT;
inline constexpr int kIsAFolder = EISDIR;
inline constexpr int kViewPastTheEnd = EINVAL;
inline constexpr int kViewBeyondTheEnd = EINVAL;
#endif

}  // namespace karve::testing::codes

#endif  // KARVE_TESTS_SUPPORT_ERROR_CODES_H_
